// The window manager's active window and client list over a private X server, with the test
// playing the window manager, and the desktop back end's notices built on them.
#include <gtest/gtest.h>

#include "ApplicationsTestEnvironment.h"

#include <Platform/Display/X11ErrorTrap.h>
#include <Platform/Display/FakeWindowManager.h>
#include <Platform/Display/XvfbServer.h>
#include <Platform/Workspace/DesktopApplicationsBackend.h>
#include <Platform/Workspace/X11WindowWatcher.h>

#include <QVTestSupport/MainLoopWait.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <cstring>
#include <mutex>

namespace {

using namespace Platform::Workspace;

class ApplicationsX11 : public testing::Test {
protected:
    void SetUp() override {
        if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "no Xvfb";
        x_ = std::make_unique<Platform::Testing::XvfbWithWindowManager>();
        ASSERT_TRUE(x_->ok());
        wm_ = &x_->wm;
        server_ = &x_->server;
    }
    std::unique_ptr<Platform::Testing::XvfbWithWindowManager> x_;
    Platform::Testing::XvfbServer* server_ = nullptr;
    Platform::Testing::FakeWindowManager* wm_ = nullptr;
};

TEST_F(ApplicationsX11, ActivationIsPostedWithTheMatchedEntry) {
    wm_->announce();
    const Window paint = wm_->client("paint", "org.example.Paint", getpid());
    std::vector<Application> activated;
    auto observation = notificationCenter().addObserver(kWorkspaceDidActivateApplicationNotification, nullptr,
                                                        [&](const Platform::Notification& n) {
                                                            activated.push_back(std::any_cast<Application>(n.userInfo));
                                                        });
    auto backend = DesktopApplicationsBackend::make(server_->displayName());
    wm_->activate(paint);
    ASSERT_TRUE(runMainLoopUntil([&] { return !activated.empty(); }));
    EXPECT_EQ(activated[0].bundleIdentifier, "org.example.Paint");
    EXPECT_EQ(activated[0].localizedName, "Example Paint");
    EXPECT_EQ(activated[0].processIdentifier, getpid());
    EXPECT_EQ(activated[0].path, (testDataDir() / "applications" / "org.example.Paint.desktop").string());
    EXPECT_TRUE(activated[0].active);

    const Window sketch = wm_->client("sketchy", "SketchyWM", 0);
    wm_->activate(sketch);
    ASSERT_TRUE(runMainLoopUntil([&] { return activated.size() == 2; }));
    EXPECT_EQ(activated[1].bundleIdentifier, "org.example.Sketch");
    const auto running = backend->runningApplications();
    ASSERT_EQ(running.size(), 2u);
    EXPECT_FALSE(running[0].active);
    EXPECT_TRUE(running[1].active);
}

TEST_F(ApplicationsX11, WithoutAWindowManagerNothingIsFrontmost) {
    const Window paint = wm_->client("paint", "org.example.Paint", getpid());
    wm_->activate(paint);  // a stale property without a manager announcing itself
    std::vector<WindowList> lists;
    std::mutex lock;
    auto watcher = X11WindowWatcher::start(server_->displayName(), [&](const WindowList& list) {
        std::lock_guard guard(lock);
        lists.push_back(list);
    });
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(runMainLoopUntil([&] {
        std::lock_guard guard(lock);
        return !lists.empty();
    }));
    std::lock_guard guard(lock);
    EXPECT_FALSE(lists[0].windowManager);
    EXPECT_FALSE(lists[0].active);
    EXPECT_TRUE(lists[0].clients.empty());
}

TEST_F(ApplicationsX11, MalformedPropertiesReadAsAbsent) {
    ::Display* d = wm_->display();
    const Atom utf8 = wm_->atom("UTF8_STRING");
    struct Case {
        const char* name;
        std::function<void(Window)> set;
        WindowFacts expected;  // window filled in below
    } cases[] = {
        {"clean", [&](Window w) {
             wm_->setCardinal(w, "_NET_WM_PID", 42);
             wm_->setBytes(w, "WM_CLASS", XA_STRING, "a\0B\0", 4);
             wm_->setBytes(w, "_GTK_APPLICATION_ID", utf8, "org.x.Y", 7);
         }, {0, 42, "a", "B", "org.x.Y"}},
        {"pid of the wrong type", [&](Window w) { wm_->setBytes(w, "_NET_WM_PID", XA_STRING, "42", 2); }, {}},
        {"pid of format 16", [&](Window w) {
             short v[2] = {42, 0};
             XChangeProperty(d, w, wm_->atom("_NET_WM_PID"), XA_CARDINAL, 16, PropModeReplace, reinterpret_cast<unsigned char*>(v), 2);
             XSync(d, False);
         }, {}},
        {"two pids", [&](Window w) {
             long v[2] = {42, 43};
             XChangeProperty(d, w, wm_->atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(v), 2);
             XSync(d, False);
         }, {}},
        {"pid out of range", [&](Window w) { wm_->setCardinal(w, "_NET_WM_PID", 0x7fffffffL); }, {}},
        {"short WM_CLASS", [&](Window w) { wm_->setBytes(w, "WM_CLASS", XA_STRING, "abc", 3); }, {}},
        {"huge WM_CLASS", [&](Window w) {
             std::string big(100000, 'x');
             big[10] = '\0';
             wm_->setBytes(w, "WM_CLASS", XA_STRING, big.data(), big.size());
         }, {}},
        {"WM_CLASS with control characters", [&](Window w) { wm_->setBytes(w, "WM_CLASS", XA_STRING, "a\nb\0c\x1b\0", 7); }, {0, 0, "", "", ""}},
        {"application id not UTF-8", [&](Window w) { wm_->setBytes(w, "_GTK_APPLICATION_ID", utf8, "\xff\xfe", 2); }, {}},
        {"application id of the wrong type", [&](Window w) { wm_->setBytes(w, "_GTK_APPLICATION_ID", XA_STRING, "org.x.Y", 7); }, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Window w = XCreateSimpleWindow(d, wm_->root(), 0, 0, 1, 1, 0, 0, 0);
        c.set(w);
        auto expected = c.expected;
        expected.window = w;
        EXPECT_EQ(readWindowFacts(d, w), expected);
    }
    // A window that is gone reads as nothing, without ending the process.
    EXPECT_EQ(readWindowFacts(d, 0x3ffffff).processIdentifier, 0);

    // Root properties: an active window of the wrong type, a client list longer than the bound.
    wm_->announce();
    wm_->setBytes(wm_->root(), "_NET_ACTIVE_WINDOW", XA_STRING, "abcd", 4);
    std::vector<long> many(kMaxClientWindows + 1, long(wm_->root()));
    XChangeProperty(d, wm_->root(), wm_->atom("_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(many.data()), int(many.size()));
    XSync(d, False);
    const auto list = readWindowList(d);
    EXPECT_TRUE(list.windowManager);
    EXPECT_FALSE(list.active);
    EXPECT_TRUE(list.clients.empty());
}

}  // namespace
