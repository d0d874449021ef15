// The global tree across threads: one tree for concurrent first calls, and values applied off the
// main thread while the main loop delivers their changes.
#include "GlobalTestSupport.h"

#include <RuntimeSystem_v2/XRGlobal.h>
#include <RuntimeSystem_v2/XRKeyboard.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

namespace Plist = Platform::Plist;

// The first calls come from threads other than the main one (as a channel's receive thread
// does) while the main loop delivers the changes the building makes: no observer hears of a
// child before its system has all its children.
TEST(GlobalConcurrency, ConcurrentFirstCallsBuildOneTree) {
    std::vector<std::shared_ptr<XRGlobal>> seen(4);
    std::atomic<size_t> built{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            seen[i] = XRGlobal::globalSystem();
            built.fetch_add(1);
        });
    while (built.load() < seen.size()) Platform::RunLoop::main().runUntil([] { return false; }, std::chrono::microseconds(200));
    for (auto& t : threads) t.join();
    for (const auto& tree : seen) EXPECT_EQ(tree, XRGlobal::globalSystem());
    ASSERT_TRUE(drainMainLoop());
    // Late notices of the building derived nothing over the gestures' defaults.
    const auto gestures = XRGlobal::globalSystem()->gesture();
    for (const auto& gesture :
         {gestures->oneFingerMagicGesture(), gestures->twoFingerMagicGesture(), gestures->threeFingerMagicGesture()})
        EXPECT_TRUE(gesture->isDefault()) << gesture->identifier();
}

TEST(GlobalConcurrency, UpdatesOffTheMainThreadKeepReceivedLabels) {
    const auto gesture = XRGlobal::globalSystem()->gesture()->twoFingerMagicGesture();
    const auto normal = XRGlobal::globalSystem()->keyboard()->keymap()->normalMapping();
    std::thread writer([&] {
        for (int i = 0; i < 50; ++i) {
            const std::string label = "Label " + std::to_string(i);
            gesture->updateObjectPlistValues(Plist::Value(Plist::Dictionary{
                {"action", Plist::Value(int64_t(i % 2 ? 5 : 3))},
                {"modifierKey", Plist::Value(int64_t(i % 2 ? 8 : 4))},
                {"label", Plist::Value(label)}}));
            normal->setPlistValue(Plist::Value(Plist::Dictionary{{std::to_string(i), Plist::Value("q")}}));
        }
    });
    // The main loop delivers the changes (and any re-derivation) while the writer runs.
    for (int i = 0; i < 50; ++i) {
        Platform::RunLoop::main().runUntil([] { return false; }, std::chrono::microseconds(200));
        const uint16_t code = XRKeyboard::keyCodeForDisplayString("Q");
        EXPECT_TRUE(code == XRKeyboard::kNoKeyCode || code < 50);
    }
    writer.join();
    ASSERT_TRUE(drainMainLoop());
    EXPECT_EQ(gesture->label()->value(), "Label 49");
    EXPECT_EQ(gesture->action()->value(), 5);
    EXPECT_EQ(XRKeyboard::keyCodeForDisplayString("Q"), 49);
    gesture->resetToDefault();
    XRGlobal::globalSystem()->keyboard()->keymap()->resetToDefault();
    ASSERT_TRUE(drainMainLoop());
}

}  // namespace
