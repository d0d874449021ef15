// The session's facts from a fake back end (how the environment and the probes combine), and the
// system back end's /dev/uinput check on paths a test controls.
#include <Platform/Session/FakeSessionBackend.h>
#include <Platform/Session/Session.h>

#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using Platform::Session::UinputAccess;

struct SessionTest : ::testing::Test {
    std::shared_ptr<Platform::Session::FakeSessionBackend> fake = std::make_shared<Platform::Session::FakeSessionBackend>();
    void SetUp() override { Platform::Session::setBackend(fake); }
    void TearDown() override { Platform::Session::setBackend(nullptr); }
};

TEST_F(SessionTest, FactsCombineTheEnvironmentAndTheProbes) {
    struct Case {
        const char* name;
        std::optional<std::string> display, waylandDisplay, sessionType, answering;
        bool xtest;
        UinputAccess uinput;
        bool wayland, reachable, canPost, canCapture;
    };
    const Case cases[] = {
        {"x11", ":0", std::nullopt, "x11", ":0", true, UinputAccess::Writable, false, true, true, true},
        {"x11 without uinput", ":0", std::nullopt, "x11", ":0", true, UinputAccess::Denied, false, true, false, true},
        {"x11 without the module", ":0", std::nullopt, "x11", ":0", true, UinputAccess::Missing, false, true, false, true},
        {"x11 without XTEST", ":0", std::nullopt, "x11", ":0", false, UinputAccess::Writable, false, true, false, true},
        {"wayland with XWayland", ":1", "wayland-0", "wayland", ":1", true, UinputAccess::Writable, true, true, true, true},
        {"wayland socket only", ":1", "wayland-0", std::nullopt, ":1", true, UinputAccess::Writable, true, true, true, true},
        {"wayland type only", ":1", std::nullopt, "wayland", ":1", true, UinputAccess::Writable, true, true, true, true},
        {"wayland without XWayland", std::nullopt, "wayland-0", "wayland", std::nullopt, true, UinputAccess::Writable, true,
         false, false, false},
        {"empty wayland socket", ":0", "", "x11", ":0", true, UinputAccess::Writable, false, true, true, true},
        {"display that does not answer", ":5", std::nullopt, "x11", ":0", true, UinputAccess::Writable, false, false, false,
         false},
        {"no display at all", std::nullopt, std::nullopt, "tty", ":0", true, UinputAccess::Writable, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake->setEnvironmentValue("DISPLAY", c.display);
        fake->setEnvironmentValue("WAYLAND_DISPLAY", c.waylandDisplay);
        fake->setEnvironmentValue("XDG_SESSION_TYPE", c.sessionType);
        fake->setXDisplay(c.answering, c.xtest);
        fake->setUinputAccess(c.uinput);
        const auto facts = Platform::Session::currentFacts();
        EXPECT_EQ(facts.waylandSession, c.wayland);
        EXPECT_EQ(Platform::Session::isWaylandSession(), c.wayland);
        EXPECT_EQ(facts.xDisplayReachable, c.reachable);
        EXPECT_EQ(facts.xTest, c.reachable && c.xtest);
        EXPECT_EQ(facts.uinput, c.uinput);
        EXPECT_EQ(facts.canPostEvents(), c.canPost);
        EXPECT_EQ(facts.canCaptureScreen(), c.canCapture);
    }
}

TEST(SystemSessionBackendTest, UinputAccessFollowsWhatTheOpenAnswers) {
    TempFolder folder;
    const auto file = folder.path() / "uinput";
    std::ofstream(file) << "";
    struct Case {
        std::filesystem::path path;
        UinputAccess access;
    };
    // A folder cannot be opened for writing: the same answer as a node the user may not write.
    for (const Case& c : {Case{file, UinputAccess::Writable}, Case{folder.path() / "absent", UinputAccess::Missing},
                          Case{folder.path(), UinputAccess::Denied}}) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(Platform::Session::SystemSessionBackend(c.path.string()).uinputAccess(), c.access);
    }
}

TEST(SystemSessionBackendTest, AnUnreachableDisplayHasNoXTest) {
    const Platform::Session::SystemSessionBackend system;
    for (const char* name : {"", ":65000"}) {
        bool xtest = true;
        EXPECT_FALSE(system.probeXDisplay(name, &xtest));
        EXPECT_FALSE(xtest);
    }
}

}  // namespace
