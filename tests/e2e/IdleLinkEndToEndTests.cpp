// An idle connection settles: the real program "Nexel View" on a private Xvfb with test tablets
// (QVRuntimeTestTablet) whose built-in pressure curves differ from the program's in each way a
// tablet's can (none, others, an empty list, a file of another kind, a value of another kind
// pushed raw). After the pairing the runtime link falls silent: no channel-3 message either way for
// a quiet window, and no "peer states are not in sync" line on either side.
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include "DisplayProductTest.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
using Platform::Plist::Value;

// How long the link must stay silent: about 150 sync windows.
constexpr auto kQuietWindow = 5s;

// The tablet's channel-3 counters: messages handled and sent, and its out-of-sync lines.
struct RuntimeStatus {
    int64_t handled = -1, sent = -1, outOfSync = -1;
    bool operator==(const RuntimeStatus&) const = default;
};

std::optional<RuntimeStatus> runtimeStatus(TabletProcess& tablet) {
    const auto answer = tablet.askValue(R"({"cmd":"runtime-status"})");
    if (!tabletAnswerIsOk(answer)) return std::nullopt;
    auto field = [&](const char* name) {
        const Value* value = answer->find(name);
        return value ? value->int64Value().value_or(-1) : -1;
    };
    return RuntimeStatus{field("handled"), field("sent"), field("outOfSync")};
}

int count(const std::string& text, const std::string& part) {
    int found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
    return found;
}

class IdleLinkEndToEnd : public DisplayProductTest {
protected:
    void SetUp() override { startProgram("640x400x24"); }

    // A tablet bundle of the display product's tablet identity whose resources hold curves (none
    // when empty), made the main bundle of the tablets started from now on.
    void useTabletBundle(const std::string& name, const std::string& curves) {
        const auto bundle = tabletBundle.path() / (name + ".bundle");
        std::filesystem::create_directories(bundle / "Resources");
        std::ofstream(bundle / "Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                                             << "<key>CFBundleIdentifier</key><string>com.nexelview.nexelview.ios</string>"
                                             << "</dict></plist>";
        if (!curves.empty())
            std::ofstream(bundle / "Resources" / "XRPressureCurve.default.plist")
                << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)" << curves << "</plist>";
        setenv("QV_MAIN_BUNDLE", bundle.c_str(), 1);
    }

    // Waits until the tablet's runtime link has been silent for the quiet window, after the
    // Mac's init reached it; the status it settled on.
    std::optional<RuntimeStatus> waitForQuiet() {
        std::optional<RuntimeStatus> last;
        auto since = std::chrono::steady_clock::now();
        const bool quiet = runMainLoopUntil(
            [&] {
                const auto now = runtimeStatus(*tablet);
                if (!now || now != last) {
                    last = now;
                    since = std::chrono::steady_clock::now();
                    return false;
                }
                return now->handled >= 1 && std::chrono::steady_clock::now() - since >= kQuietWindow;
            },
            kLimit);
        if (!quiet) return std::nullopt;
        return last;
    }
};

TEST_F(IdleLinkEndToEnd, LinkFallsSilentWhateverCurvesTheTabletHolds) {
    const std::string curve = "<dict><key>label</key><string>Mine</string><key>dataPoints</key>"
                              "<array><string>{0, 0}</string><string>{0.3, 0.7}</string><string>{1, 1}</string></array></dict>";
    const struct {
        const char* name;
        std::string curves;   // the tablet's resource (none when empty)
        const char* pushed;   // a value the tablet then pushes raw as its curves (none when null)
    } cases[] = {
        {"none", "", nullptr},
        {"other", "<array>" + curve + curve + "</array>", nullptr},
        {"empty", "<array/>", nullptr},
        {"another kind of file", "<dict/>", nullptr},
        {"a string pushed", "", R"("curves")"},
        {"a dictionary pushed", "", R"({"0":{"label":"x"}})"},
    };
    bool paired = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int linesBefore = count(programLog(), "peer states are not in sync");
        tablet.reset();
        useTabletBundle(c.name, c.curves);
        if (!paired) {
            ASSERT_NO_FATAL_FAILURE(connectTablet());
            paired = true;
        } else {
            // The pairing is remembered: the tablet connects without an alert.
            tablet = std::make_unique<TabletProcess>(QV_RUNTIME_TEST_TABLET, kPort, tabletConfig.path());
            ASSERT_TRUE(tablet->waitFor("\"connected\"", kLimit)) << tablet->all() << programLog();
        }
        if (c.pushed) {
            ASSERT_TRUE(tabletAnswerIsOk(tablet->askValue(
                std::string(R"({"cmd":"raw","channel":3,"type":2,"plist":{"RuntimeServiceVersion":1,"G":{"drawing":)") +
                R"({"pressure":{"pressureCurveRepository":)" + c.pushed + "}}}}}")))
                << tablet->all();
        }
        const auto settled = waitForQuiet();
        ASSERT_TRUE(settled) << "the runtime link never fell silent\n" << tablet->all() << programLog();
        EXPECT_EQ(settled->outOfSync, 0);
        EXPECT_EQ(count(programLog(), "peer states are not in sync"), linesBefore) << programLog();
    }
    // The program's own curves came from its own bundle.
    EXPECT_FALSE(programLogged("Missing default pressure curves")) << programLog();
}

}  // namespace
