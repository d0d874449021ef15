#include "RuntimeTestSupport.h"

#include <RuntimeSystem_v2/QVRuntimePropertyBind.h>

#include <QVTestSupport/MainLoopWait.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

std::shared_ptr<QVBooleanProperty> boolean(bool value) {
    return QVBooleanProperty::initWithIdentifierTruthStorageDefaultValue("enabled", QVRuntimePropertyTruthServer,
                                                                         QVRuntimePropertyStoragePersistent, value);
}

// Counts the target's notices for one key.
struct KeyCounter {
    KeyCounter(Platform::KeyValueObservable& target, const std::string& key)
        : observation(target.addObserverForKey(key, [this](const std::string&) { ++count; })) {}
    std::atomic<int> count{0};
    std::unique_ptr<Platform::KeyValueObservation> observation;
};

}  // namespace

TEST(QVRuntimePropertyBind, PropertyValueIsCopiedFirstThenBothDirectionsWithoutBounce) {
    auto property = boolean(true);
    auto target = std::make_shared<Target>();
    KeyCounter targetNotices(*target, "enabled");
    auto recorder = std::make_shared<Recorder>();
    property->addObserver(recorder);

    property->bindToObjectWithKeyPath(target, "enabled");
    EXPECT_TRUE(target->enabled());  // the property wins the first exchange
    EXPECT_EQ(targetNotices.count, 1);
    EXPECT_EQ(property->bindings().size(), 1u);
    EXPECT_TRUE(property->bindings().begin()->second->isBound());

    property->setValue(false);
    EXPECT_FALSE(target->enabled());
    EXPECT_EQ(targetNotices.count, 2);  // one copy, no echo
    EXPECT_EQ(recorder->count(), 1u);

    target->setEnabled(true);  // on the main thread: copied at once
    EXPECT_TRUE(property->value());
    EXPECT_EQ(recorder->count(), 2u);
    EXPECT_EQ(targetNotices.count, 3);  // the copy into the property did not bounce back

    property->unbindObjectWithKeyPath(target.get(), "enabled");
    EXPECT_TRUE(property->bindings().empty());
    property->setValue(false);
    EXPECT_TRUE(target->enabled());
}

TEST(QVRuntimePropertyBind, TargetChangeOffTheMainThreadArrivesOnTheMainLoop) {
    auto property = QVIntegerProperty::initWithIdentifierTruthStorageDefaultValue("level", QVRuntimePropertyTruthServer,
                                                                                 QVRuntimePropertyStoragePersistent, 4);
    auto target = std::make_shared<Target>();
    property->bindToObjectWithKeyPath(target, "level");
    EXPECT_EQ(target->valueForKey("level"), Platform::BoxedValue(4));
    std::thread([&] { target->setValueForKey(Platform::BoxedValue(9), "level"); }).join();
    EXPECT_EQ(property->value(), 4);
    ASSERT_TRUE(runMainLoopUntil([&] { return property->value() == 9; }));
}

TEST(QVRuntimePropertyBind, DuplicateBindIsLoggedAndReadOnlyBindThrows) {
    auto property = boolean(false);
    auto target = std::make_shared<Target>();
    property->bindToObjectWithKeyPath(target, "enabled");
    LogLines log;
    property->bindToObjectWithKeyPath(target, "enabled");
    EXPECT_EQ(log.count("bind already in place for: Target:"), 1);
    EXPECT_EQ(property->bindings().size(), 1u);
    property->bindToObjectWithKeyPath(target, "level");
    EXPECT_EQ(property->bindings().size(), 2u);

    auto locked = boolean(true);
    locked->setReadOnly(true);
    EXPECT_THROW(locked->bindToObjectWithKeyPath(target, "enabled"), QVRuntimePropertyReadOnlyException);
    EXPECT_TRUE(locked->bindings().empty());
}

TEST(QVRuntimePropertyBind, TargetDestroyedWithoutUnbindEndsTheBindingWithOneLine) {
    auto property = boolean(false);
    auto target = std::make_shared<Target>();
    property->bindToObjectWithKeyPath(target, "enabled");
    const auto binding = property->bindings().begin()->second;
    target.reset();

    LogLines log;
    property->setValue(true);   // no write through a dangling target (ASan would report one)
    property->setValue(false);
    EXPECT_EQ(log.count("its target is gone"), 1);
    EXPECT_FALSE(binding->isBound());
    EXPECT_FALSE(binding->targetObject());
}

TEST(QVRuntimePropertyBind, QueuedCopyDoesNotOutliveItsBinding) {
    auto property = boolean(false);
    auto target = std::make_shared<Target>();
    property->bindToObjectWithKeyPath(target, "enabled");
    std::thread([&] { target->setEnabled(true); }).join();
    property->unbindObjectWithKeyPath(target.get(), "enabled");  // the binding is released here
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    EXPECT_FALSE(property->value());
}

TEST(QVRuntimePropertyBind, PropertyWithoutNativeValueIsReportedButBound) {
    auto array = QVArrayProperty::initWithIdentifierTruthStorageArrayObjectClass(
        "a", QVRuntimePropertyTruthServer, QVRuntimePropertyStoragePersistent, QVRuntimeClass::plist(QVPlistClass::String));
    auto target = std::make_shared<Target>();
    LogLines log;
    array->bindToObjectWithKeyPath(target, "enabled");
    EXPECT_EQ(log.count("must only bind to concrete subclass of QVRuntimeProperty"), 1);
    EXPECT_EQ(array->bindings().size(), 1u);
}
