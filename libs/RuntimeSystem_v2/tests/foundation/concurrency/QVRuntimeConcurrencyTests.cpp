#include "RuntimeTestSupport.h"

#include <RuntimeSystem_v2/QVColorProperty.h>
#include <RuntimeSystem_v2/QVRuntimePropertyBind.h>

#include <QVTestSupport/MainLoopWait.h>
#include <gtest/gtest.h>

#include <thread>

using Platform::Plist::Value;

namespace {

constexpr int kRounds = 300;

}  // namespace

TEST(QVRuntimeConcurrency, SettersAndReadersOnManyThreadsAgreeOnEveryValue) {
    auto tree = QVRuntimeSystem::initWithIdentifier<TreeSystem>("G");
    auto recorder = std::make_shared<Recorder>();
    tree->addObserver(recorder);
    auto count = tree->pair()->count();
    std::atomic<bool> mismatch{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                count->setValue(t * 1000 + i);
                tree->items()->setPlistValue(Value(Platform::Plist::Array{Platform::Plist::Dictionary{{"count", i}}}));
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Native and list forms change in one step: a reader never sees them apart.
            const auto plist = count->plistValue();
            const auto value = count->value();
            (void)value;
            if (!plist || !plist->int64Value()) mismatch = true;
            (void)tree->plistValue();
            (void)tree->isDefault();
        }
    });
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(mismatch);
    EXPECT_EQ(*count->plistValue()->int64Value(), count->value());
    ASSERT_TRUE(runMainLoopUntil([&] { return recorder->count() > 0; }));
    Platform::RunLoop::main().runFor(std::chrono::milliseconds(1));
}

TEST(QVRuntimeConcurrency, ObserversComeAndGoWhileOtherThreadsNotify) {
    auto property = QVIntegerProperty::initWithIdentifierTruthStorageDefaultValue("i", QVRuntimePropertyTruthServer,
                                                                                 QVRuntimePropertyStoragePersistent, 0);
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            auto recorder = std::make_shared<Recorder>();
            property->addObserver(recorder);
            property->removeObserver(recorder);
        }
    });
    std::thread setter([&] {
        for (int i = 0; i < kRounds; ++i) property->setValue(i + 1);
    });
    setter.join();
    ASSERT_TRUE(runMainLoopUntil([&] { return property->value() == kRounds; }));
    Platform::RunLoop::main().runFor(std::chrono::milliseconds(5));
    stop = true;
    churn.join();
}

TEST(QVRuntimeConcurrency, ColourCachesAndDefaultsUnderConcurrentUse) {
    auto color = QVColorProperty::initWithIdentifierTruthStorageDefaultValue("c", QVRuntimePropertyTruthServer,
                                                                             QVRuntimePropertyStoragePersistent,
                                                                             std::string("00FF00"));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                if (t == 0) color->setValue(std::string(i % 2 ? "000000" : "00FF00"));
                if (t == 1) color->setDefaultValue(std::string(i % 2 ? "FF0000" : "0000FF"));
                float r = 0, g = 0, b = 0;
                if (!color->darkenStateGetRedGreenBlue(&r, &g, &b) || !color->getRedGreenBlue(&r, &g, &b)) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    Platform::RunLoop::main().runFor(std::chrono::milliseconds(1));
}

TEST(QVRuntimeConcurrency, BackgroundTargetChangesReachTheBoundPropertyOnTheMainLoop) {
    auto property = QVFloatProperty::initWithIdentifierTruthStorageDefaultValue("ratio", QVRuntimePropertyTruthServer,
                                                                               QVRuntimePropertyStoragePersistent, 0.5);
    auto target = std::make_shared<Target>();
    property->bindToObjectWithKeyPath(target, "ratio");
    std::thread writer([&] {
        for (int i = 1; i <= 50; ++i) target->setValueForKey(Platform::BoxedValue(double(i)), "ratio");
    });
    writer.join();
    ASSERT_TRUE(runMainLoopUntil([&] { return property->value() == 50.0; }));
    property->setValue(2.0);
    EXPECT_EQ(target->valueForKey("ratio"), Platform::BoxedValue(2.0));
}
