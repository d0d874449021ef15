// Letting go of replayed input on disconnect, against a private X server through XTest: pointer
// buttons past the core mask (X 8 and up), keys and modifiers.
#include "ReplayTestSupport.h"

#include <Event/QVHeldInputReleaser.h>
#include <Event/QVMacEventCenter.h>
#include <Event/QVMacHardwareKeyWatcher.h>

#include <Platform/Display/XTestEventPoster.h>
#include <Platform/Display/XvfbServer.h>

#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/VirtualTime.h>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using Platform::SyntheticEventType;

namespace {

TEST(HeldInputReleaser, ReleasesFurtherButtonsKeysAndModifiersOnTheServer) {
    if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    VirtualTime time;
    time.setIdleJump(true);
    Platform::Testing::XvfbServer server(20s, "1280x800x24");
    ASSERT_FALSE(server.displayName().empty());
    // Goes before the server: the posters it holds close their connections to a live server.
    event_test::ReplayScene scene;
    std::shared_ptr<Platform::Display::EventPoster> xtest = Platform::Display::XTestEventPoster::open(server.displayName());
    const auto check = Platform::Display::XTestEventPoster::open(server.displayName());
    ASSERT_TRUE(xtest && check);
    auto& center = QVMacEventCenter::sharedCenter();
    center.setEventPoster(xtest);

    // Left, then record buttons 3 and 4 (X 8 and 9), a held shift and a key.
    for (const uint32_t button : {0u, 3u, 4u}) {
        const auto down = QVMacEventTap::copyMouseEventWithTypeLocationMouseButtonFlags(
            button == 0 ? SyntheticEventType::LeftMouseDown : SyntheticEventType::OtherMouseDown, {300, 200}, button, 0);
        center.HIDTap().postCGEvent(&down);
    }
    center.HIDKey().postModifierKeyKeyDown(0x20000, true);
    center.HIDKey().postKeyCodeKeyState(0, 0);
    ASSERT_EQ(check->pressedButtons(), 0b11001u);
    ASSERT_EQ(check->modifierFlags(), 0x20000u);
    ASSERT_TRUE(check->isKeyDown(0));

    auto service = std::make_shared<QVEventService>();
    auto releaser = QVHeldInputReleaser::observe(*service, {});
    releaser->eventServiceDidDisconnect(*service);
    EXPECT_EQ(check->pressedButtons(), 0u);
    EXPECT_EQ(check->modifierFlags(), 0u);
    EXPECT_FALSE(check->isKeyDown(0));
    service->removeObserverForIncomingEventType(releaser.get(), QVEventEndSentinel);
}

// Keys posted through XTest reach the hardware watcher's thread and the main loop, and never
// count as held on a keyboard.
TEST(HeldInputReleaser, OurOwnModifierKeysAreNotHardware) {
    if (!Platform::Testing::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    Platform::Testing::XvfbServer server(20s, "1280x800x24");
    ASSERT_FALSE(server.displayName().empty());
    // Goes before the server: the posters it holds close their connections to a live server.
    event_test::ReplayScene scene;
    auto watcher = QVMacHardwareKeyWatcher::watchDisplay(server.displayName());
    std::shared_ptr<Platform::Display::EventPoster> xtest = Platform::Display::XTestEventPoster::open(server.displayName());
    ASSERT_TRUE(watcher && xtest);
    auto& center = QVMacEventCenter::sharedCenter();
    center.setEventPoster(xtest);
    center.HIDKey().postModifierKeyKeyDown(0x20000, true);
    center.HIDKey().postModifierKeyKeyDown(0x100000, true);
    ASSERT_TRUE(runMainLoopUntil([&] { return watcher->samplesSeen() >= 2; }));
    EXPECT_EQ(center.HIDKey().activeHardwareModifierKeys(), 0u);
    center.releaseHeldInput();
    EXPECT_TRUE(runMainLoopUntil([&] { return watcher->samplesSeen() >= 4; }));
}

}  // namespace
