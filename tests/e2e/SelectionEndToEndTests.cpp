// The selection windows of the whole program on a private Xvfb (no window manager, no
// compositor): "Nexel View" started as the edition whose screen manager shows the frame, paired
// with a runtime test tablet of the same edition. Once the tablet is allowed the frame shows; a
// knob dragged by xdotool resizes it with the tablet's aspect, and the new selection is announced
// and saved in global.wicket (read back through the tablet's mirror of the runtime tree).
#include "ProgramEndToEndTest.h"

#include <CorvexKit/QVConnectivityIdentity.h>

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Platform::Plist::Value;

constexpr int kWidth = 1600, kHeight = 1000;
// Once the frame shows, each step's result follows within a few frames.
constexpr auto kStepLimit = 20s;
constexpr const char* kPreferencesTitle = "Preferences";
constexpr const char* kDidChange = "-[QVAppDelegate screenManagerSelectionDidChange:]";
// The edition's network port: no display-product shift, no offset in its bundle identifier.
constexpr uint16_t kPort = QVConnectivityIdentity::baseNetServicePort;

// A selection frame in global y-up points: x, y, width, height.
using Frame = std::array<double, 4>;

std::string describe(const std::optional<Frame>& f) {
    if (!f) return "none";
    std::ostringstream out;
    out << "{{" << (*f)[0] << ", " << (*f)[1] << "}, {" << (*f)[2] << ", " << (*f)[3] << "}}";
    return out.str();
}

// The four numbers of "{{x, y}, {w, h}}" starting at text[at].
std::optional<Frame> parseRect(const std::string& text, size_t at = 0) {
    Frame f{};
    if (at >= text.size() || std::sscanf(text.c_str() + at, "{{%lf, %lf}, {%lf, %lf}}", &f[0], &f[1], &f[2], &f[3]) != 4)
        return std::nullopt;
    return f;
}

// The frame of the last selection the manager announced in its log.
std::optional<Frame> lastAnnouncedFrame(const std::string& log) {
    const auto line = log.rfind("setScreenSelection:] newSS:");
    if (line == std::string::npos) return std::nullopt;
    const auto frame = log.find("frame:", line);
    return frame == std::string::npos ? std::nullopt : parseRect(log, frame + 6);
}

class SelectionEndToEnd : public ProgramEndToEndTest {
protected:
    void SetUp() override {
        startServer(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", kPort);
        if (IsSkipped() || HasFatalFailure()) return;

        // The program's own bundle with the edition's identity.
        const auto bundle = writeEditionBundle(QV_NEXEL_VIEW, scratch.path(), "com.nexelview.quillon.ostra.mac");
        auto environment = programEnvironment(display, home.path());
        environment.push_back("QV_MAIN_BUNDLE=" + bundle.string());
        recordEarlierLaunch(home.path(), "com.nexelview.quillon.ostra.mac");
        ASSERT_NO_FATAL_FAILURE(launchProgram(environment));
        ASSERT_NO_FATAL_FAILURE(waitForBoot(kPort));

        writeBundle(tabletBundle.path() / "Tablet.bundle", "com.nexelview.quillon.ostra.ios");
        setenv("QV_MAIN_BUNDLE", (tabletBundle.path() / "Tablet.bundle").c_str(), 1);
    }
    // Connects the tablet and allows it in the pairing alert; the frame shows then.
    void pairTablet() {
        tablet = std::make_unique<TabletProcess>(QV_RUNTIME_TEST_TABLET, kPort, tabletConfig.path());
        ASSERT_NO_FATAL_FAILURE(allowPairing([&](int x, int y) { click(x, y); }));
        ASSERT_TRUE(tablet->waitFor("\"connected\"", kLimit)) << tablet->all() << programLog();
    }

    // The X window under the pointer, as xdotool names it (decimal), or nothing.
    std::string windowUnderPointer() {
        const auto shell = xdotool(display, {"getmouselocation", "--shell"}).value_or("");
        const auto at = shell.find("WINDOW=");
        return at == std::string::npos ? std::string() : shell.substr(at + 7, shell.find('\n', at) - at - 7);
    }

    // Moves the pointer there and waits until a window takes it: the frame's windows let the
    // pointer through until the hover check (1/30 s) has seen it over a part of the frame.
    void pointAt(int x, int y) {
        ASSERT_TRUE(xdotool(display, {"mousemove", "--sync", std::to_string(x), std::to_string(y)}));
        ::Display* connection = XOpenDisplay(display.c_str());
        ASSERT_NE(connection, nullptr);
        const std::string root = std::to_string(DefaultRootWindow(connection));
        XCloseDisplay(connection);
        ASSERT_TRUE(runMainLoopUntil([&] {
            const std::string under = windowUnderPointer();
            return !under.empty() && under != root;
        }, kStepLimit)) << "nothing takes the pointer at " << x << "," << y << "; shown: " << visibleNames() << "\n"
                        << programLog();
    }

    void click(int x, int y) {
        ASSERT_NO_FATAL_FAILURE(pointAt(x, y));
        ASSERT_TRUE(xdotool(display, {"click", "1"}));
    }

    // Presses there, moves by (dx, dy) root pixels in two steps and releases.
    void drag(int px, int py, int dx, int dy) {
        ASSERT_NO_FATAL_FAILURE(pointAt(px, py));
        ASSERT_TRUE(xdotool(display, {"mousedown", "1"}));
        ASSERT_TRUE(xdotool(display, {"mousemove", "--sync", std::to_string(px + dx / 2), std::to_string(py + dy / 2)}));
        ASSERT_TRUE(xdotool(display, {"mousemove", "--sync", std::to_string(px + dx), std::to_string(py + dy)}));
        ASSERT_TRUE(xdotool(display, {"mouseup", "1"}));
    }

    // The frame once the program has shown it (the last selection it announced).
    Frame shownFrame() {
        std::optional<Frame> frame;
        EXPECT_TRUE(runMainLoopUntil([&] { return findWindow(display, "^Wicket$").has_value(); }, kLimit)) << programLog();
        frame = lastAnnouncedFrame(programLog());
        EXPECT_TRUE(frame) << programLog();
        return frame.value_or(Frame{});
    }

    // Root pixels (y down) of a global y-up point: one screen at the origin, scale 1.
    static int rootX(double x) { return static_cast<int>(std::lround(x)); }
    static int rootY(double y) { return static_cast<int>(std::lround(kHeight - y)); }

    // The selected frame in the tablet's mirror of global.wicket.
    std::optional<Frame> savedFrame() {
        const auto answer = tablet->askValue(R"({"cmd":"get","path":"wicket.selectedFrame"})");
        const Value* value = answer ? answer->find("value") : nullptr;
        const std::string* text = value ? value->string() : nullptr;
        return text ? parseRect(*text) : std::nullopt;
    }

    std::string visibleNames() {
        std::string names;
        for (const auto& id : visibleWindows()) {
            const auto name = xdotool(display, {"getwindowname", id}).value_or("?\n");
            names += "[" + name.substr(0, name.find('\n')) + "]";
        }
        return names;
    }

    std::set<std::string> visibleWindows() {
        const auto ids = xdotool(display, {"search", "--onlyvisible", "--pid", std::to_string(program->pid())});
        std::set<std::string> out;
        std::istringstream lines(ids.value_or(""));
        for (std::string id; std::getline(lines, id);)
            if (!id.empty()) out.insert(id);
        return out;
    }

};

TEST_F(SelectionEndToEnd, SideKnobResizesWithTheTabletsAspectAndTheSelectionIsSaved) {
    ASSERT_NO_FATAL_FAILURE(pairTablet());
    const auto [x, y, w, h] = shownFrame();
    ASSERT_GT(w, 200);
    ASSERT_GT(h, 200);

    // Press on the left side's knob (half-way up the left edge), drag right in two steps, release.
    const int dx = 37;
    ASSERT_NO_FATAL_FAILURE(drag(rootX(x), rootY(y + h / 2), dx, 0));

    // The left edge follows the pointer exactly; the height keeps the tablet's aspect (rounded
    // up), the bottom edge stays.
    const Frame expected{x + dx, y, w - dx, std::ceil((w - dx) * h / w)};
    std::optional<Frame> saved;
    EXPECT_TRUE(runMainLoopUntil([&] { return programLogged("-[QVScreenManager wicketSelectionDidChange:]"); }, kStepLimit))
        << programLog();
    EXPECT_TRUE(runMainLoopUntil([&] { return (saved = savedFrame()) == expected; }, kStepLimit))
        << "saved " << describe(saved) << " against " << describe(expected) << "\n" << tablet->all();
}

TEST_F(SelectionEndToEnd, DraggingTheBorderMovesTheFrameByThePointersDeltaAndTheSelectionIsSaved) {
    ASSERT_NO_FATAL_FAILURE(pairTablet());
    const auto [x, y, w, h] = shownFrame();
    ASSERT_GT(w, 200);
    ASSERT_GT(h, 200);
    // The delegate's notice of a finished change, counted from here on.
    const auto didChangeNotices = [&] {
        const std::string text = programLog();
        size_t count = 0;
        for (size_t at = text.find(kDidChange); at != std::string::npos; at = text.find(kDidChange, at + 1)) ++count;
        return count;
    };
    const size_t noticesBefore = didChangeNotices();

    // Press five pixels above the top border, a quarter of the way along it (between two knobs):
    // the border's grab margin, outside its drawn line. Drag left and down.
    const int dx = -23, dy = 31;
    ASSERT_NO_FATAL_FAILURE(drag(rootX(x + w / 4), rootY(y + h) - 5, dx, dy));

    // The frame moves by the pointer's delta exactly (y up: down is negative), keeping its size.
    const Frame expected{x + dx, y - dy, w, h};
    std::optional<Frame> saved;
    EXPECT_TRUE(runMainLoopUntil([&] { return didChangeNotices() == noticesBefore + 1; }, kStepLimit)) << programLog();
    EXPECT_TRUE(runMainLoopUntil([&] { return (saved = savedFrame()) == expected; }, kStepLimit))
        << "saved " << describe(saved) << " against " << describe(expected) << "\n" << tablet->all();
    EXPECT_EQ(didChangeNotices(), noticesBefore + 1) << programLog();
}

// The toolbar's preferences button (⚙) opens the preferences inside the reverse window; its back
// button (‹) takes them away again and brings the frame back.
TEST_F(SelectionEndToEnd, ThePreferencesOpenAsTheReverseWindowAndGoBack) {
    ASSERT_NO_FATAL_FAILURE(pairTablet());
    const auto [x, y, w, h] = shownFrame();
    ASSERT_LT(y + h + 52, kHeight) << "the toolbar sits above the frame";
    // The toolbar's bar: 400 to 700 points wide, centred over the frame, on its top edge; the
    // toolbar inside it at (12, 12), 38 high; the button 36 points from its right end, 7 up.
    const double barWidth = std::clamp(w + 24, 400.0, 700.0);
    const double barX = std::ceil(x + w / 2 - barWidth / 2);
    const double buttonX = barX + 12 + (barWidth - 24) - 36, buttonY = y + h + 12 + 7;
    ASSERT_NO_FATAL_FAILURE(click(rootX(buttonX + 14), rootY(buttonY + 12)));

    // The window grows to the preferences' content size, announced in the log, plus its 38-point
    // title bar; the frame and its windows are gone meanwhile.
    std::optional<FoundWindow> reverse;
    std::optional<std::pair<double, double>> content;
    ASSERT_TRUE(runMainLoopUntil([&] {
        const std::string text = programLog();
        const auto at = text.find("newContentSize: ");
        double cw = 0, ch = 0;
        if (at == std::string::npos || std::sscanf(text.c_str() + at + 16, "{%lf, %lf}", &cw, &ch) != 2) return false;
        content = {cw, ch};
        reverse = findWindow(display, kPreferencesTitle);
        return reverse && reverse->width == std::lround(cw) && reverse->height == std::lround(ch) + 38 &&
               !findWindow(display, "^Wicket$");
    }, kStepLimit)) << "shown: " << visibleNames() << "\n" << programLog();
    EXPECT_GT(content->first, 100);
    EXPECT_GT(content->second, 100);

    // The back button: 10 to 70 points from the left of the 38-point title bar, 7 to 31 down.
    ASSERT_NO_FATAL_FAILURE(click(reverse->x + 40, reverse->y + 19));
    EXPECT_TRUE(runMainLoopUntil([&] {
        return !findWindow(display, kPreferencesTitle) && findWindow(display, "^Wicket$").has_value();
    }, kStepLimit)) << "shown: " << visibleNames() << "\n" << programLog();
}

}  // namespace
