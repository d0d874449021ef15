// The publisher on a private X server: a two-group layout set by setxkbmap, the group switched
// with XkbLockGroup, both mappings and the keyboard type rewritten from the server's notices.
#include <Keyboard/XRKeyboardCenter.h>
#include <Keyboard/XRX11KeyboardSource.h>

#include <Platform/Display/XvfbServer.h>
#include <RuntimeSystem_v2/XRGlobal.h>

#include <QVTestSupport/MainLoopWait.h>

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros would break its headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace std::chrono_literals;

namespace {

bool runProgram(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool programAvailable(const char* name) {
    return runProgram({"sh", "-c", std::string("command -v ") + name + " >/dev/null"});
}

TEST(XRX11KeyboardSource, TwoGroupsAndLockGroupRewriteBothMappings) {
    if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    if (!programAvailable("setxkbmap")) GTEST_SKIP() << "setxkbmap is not installed (x11-xkb-utils)";
    Platform::Testing::XvfbServer server(20s, "1280x800x24");
    ASSERT_FALSE(server.displayName().empty());
    ASSERT_TRUE(runProgram({"setxkbmap", "-display", server.displayName(), "-model", "pc105", "-layout", "us,de"}));

    std::shared_ptr<XRKeyboardSource> source = XRX11KeyboardSource::open(server.displayName());
    ASSERT_TRUE(source);
    EXPECT_DOUBLE_EQ(source->keyRepeatDelay().value_or(-1), 0.66);  // the X server's default
    EXPECT_DOUBLE_EQ(source->keyRepeatInterval().value_or(-1), 0.04);
    const auto keyboard = XRGlobal::globalSystem()->keyboard();
    auto center = XRKeyboardCenter::keyboardCenterWithSource(source, keyboard);
    center->updateKeyboardRuntime();
    const auto keymap = keyboard->keymap();
    EXPECT_EQ(keymap->normalKeyForKeyCode(16).value_or(""), "y");
    EXPECT_EQ(keymap->shiftKeyForKeyCode(16).value_or(""), "Y");
    EXPECT_EQ(keyboard->layout()->value(), XRKeyboardLayoutANSI);
    EXPECT_DOUBLE_EQ(keyboard->keyRepeatDelay()->value(), 0.66);

    ::Display* check = XOpenDisplay(server.displayName().c_str());
    ASSERT_TRUE(check);
    ASSERT_TRUE(XkbLockGroup(check, XkbUseCoreKbd, 1));
    XSync(check, False);
    EXPECT_TRUE(runMainLoopUntil([&] { return keymap->normalKeyForKeyCode(16).value_or("") == "z"; }));
    EXPECT_EQ(keymap->shiftKeyForKeyCode(16).value_or(""), "Z");
    EXPECT_EQ(keymap->normalKeyForKeyCode(24).value_or(""), "\u00B4");
    EXPECT_EQ(keyboard->layout()->value(), XRKeyboardLayoutISO);

    XkbLockGroup(check, XkbUseCoreKbd, 0);
    XSync(check, False);
    EXPECT_TRUE(runMainLoopUntil([&] { return keymap->normalKeyForKeyCode(16).value_or("") == "y"; }));
    EXPECT_EQ(keyboard->layout()->value(), XRKeyboardLayoutANSI);
    XCloseDisplay(check);
}

}  // namespace
