#include "RuntimeTestSupport.h"

#include <RuntimeSystem_v2/QVColorProperty.h>

#include <QVTestSupport/MainLoopWait.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

std::shared_ptr<QVIntegerProperty> integer(const char* identifier = "i") {
    return QVIntegerProperty::initWithIdentifierTruthStorageDefaultValue(identifier, QVRuntimePropertyTruthServer,
                                                                         QVRuntimePropertyStoragePersistent, 0);
}

// Runs what is due on the main loop, so a notification that should not come would show.
void drainMainLoop() {
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
}

}  // namespace

TEST(QVRuntimeObject, MainThreadChangeReachesTheRootsObserversBeforeTheSetterReturns) {
    auto tree = QVRuntimeSystem::initWithIdentifier<TreeSystem>("G");
    auto rootRecorder = std::make_shared<Recorder>();
    auto leafRecorder = std::make_shared<Recorder>();
    tree->addObserver(rootRecorder);
    tree->pair()->count()->addObserver(leafRecorder);

    tree->pair()->count()->setValue(7);
    ASSERT_EQ(leafRecorder->count(), 1u);
    ASSERT_EQ(rootRecorder->count(), 1u);
    EXPECT_EQ(rootRecorder->objects()[0], tree);
    EXPECT_EQ(leafRecorder->objects()[0], tree->pair()->count());
    drainMainLoop();
    EXPECT_EQ(rootRecorder->count(), 1u);
}

TEST(QVRuntimeObject, BackgroundChangeReturnsFirstThenObserversRunOnceOnTheMainLoop) {
    auto property = integer();
    auto recorder = std::make_shared<Recorder>();
    property->addObserver(recorder);
    std::size_t seenWhenSetterReturned = 99;
    std::thread([&] {
        property->setValue(3);
        seenWhenSetterReturned = recorder->count();
    }).join();
    // The main loop has not run since: nobody can have been told.
    EXPECT_EQ(seenWhenSetterReturned, 0u);
    EXPECT_EQ(recorder->count(), 0u);
    ASSERT_TRUE(runMainLoopUntil([&] { return recorder->count() == 1; }));
    drainMainLoop();
    EXPECT_EQ(recorder->count(), 1u);
    EXPECT_EQ(recorder->threads()[0], std::this_thread::get_id());
}

TEST(QVRuntimeObject, DuplicateObserverIsRegisteredOnceAndAReleasedOneIsSkipped) {
    auto property = integer();
    auto kept = std::make_shared<Recorder>();
    auto released = std::make_shared<Recorder>();
    property->addObserver(kept);
    property->addObserver(kept);
    property->addObserver(released);
    property->setValue(1);
    EXPECT_EQ(kept->count(), 1u);
    EXPECT_EQ(released->count(), 1u);

    released.reset();
    LogLines log;
    property->setValue(2);
    EXPECT_EQ(kept->count(), 2u);
    EXPECT_EQ(log.count("was dealloc-ed"), 1);
    // Dropped once reported: the next change logs nothing.
    LogLines later;
    property->setValue(3);
    EXPECT_EQ(later.size(), 0u);
    EXPECT_EQ(kept->count(), 3u);

    property->removeObserver(kept);
    property->setValue(4);
    EXPECT_EQ(kept->count(), 3u);
}

TEST(QVRuntimeObject, ObserverMayRemoveItselfWhileBeingTold) {
    auto property = integer();
    struct SelfRemover : QVRuntimeObjectObserver {
        int calls = 0;
        void runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object) override {
            ++calls;
            object->removeObserver(this);
        }
    };
    auto remover = std::make_shared<SelfRemover>();
    property->addObserver(remover);
    property->setValue(1);
    property->setValue(2);
    EXPECT_EQ(remover->calls, 1);
}

TEST(QVRuntimeObject, EqualityByClassIdentifierAndValue) {
    const auto server = QVRuntimePropertyTruthServer;
    const auto kept = QVRuntimePropertyStoragePersistent;
    auto a = QVRuntimeProperty::initWithIdentifierTruthStorage<QVStringProperty>("s", server, kept);
    auto b = QVRuntimeProperty::initWithIdentifierTruthStorage<QVStringProperty>("s", server, kept);
    EXPECT_TRUE(a->isEqual(*b));  // both nil
    b->setValue("x");
    EXPECT_FALSE(a->isEqual(*b));
    a->setValue("x");
    EXPECT_TRUE(a->isEqual(*b));
    auto other = QVRuntimeProperty::initWithIdentifierTruthStorage<QVStringProperty>("t", server, kept);
    other->setValue("x");
    EXPECT_FALSE(a->isEqual(*other));

    // A subclass instance counts as the receiver's class, not the other way round.
    auto color = QVColorProperty::initWithIdentifierTruthStorageDefaultValue("s", server, kept, std::string("x"));
    EXPECT_TRUE(a->isEqual(*color));
    EXPECT_FALSE(color->isEqual(*a));
    // An unrelated class with the same identifier is not equal.
    auto point = QVRuntimeProperty::initWithIdentifierTruthStorage<QVPointProperty>("s", server, kept);
    auto nilString = QVRuntimeProperty::initWithIdentifierTruthStorage<QVStringProperty>("s", server, kept);
    EXPECT_FALSE(nilString->isEqual(*point));
    EXPECT_TRUE(a->isEqual(*a));
}

TEST(QVRuntimeObject, CopyKeepsIdentifierParentAndReadOnlyButNoObservers) {
    auto parent = QVRuntimeSystem::initWithIdentifier<PairSystem>("p");
    auto object = QVRuntimeObject::initWithIdentifier("o");
    object->setParent(parent);
    object->setReadOnly(true);
    object->addObserver(std::make_shared<Recorder>());
    auto copy = object->copy();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, object);
    EXPECT_EQ(copy->identifier(), "o");
    EXPECT_EQ(copy->parent(), parent);
    EXPECT_TRUE(copy->isReadOnly());
    EXPECT_FALSE(copy->containsObserver(parent));
}

TEST(QVRuntimeObject, AbstractValueInterfaceLogsAndYieldsNothing) {
    auto object = QVRuntimeObject::initWithIdentifier("o");
    LogLines log;
    EXPECT_FALSE(object->plistValue());
    EXPECT_FALSE(object->defaultPlistValue());
    EXPECT_FALSE(object->isDefault());
    object->resetToDefault();
    EXPECT_EQ(log.count("Assertion failure: NO in "), 4);
    EXPECT_EQ(log.count(". Abstract, implement in subclass"), 4);
    EXPECT_EQ(object->description(), QVStringWithFormat("<QVRuntimeObject:%p o>", static_cast<const void*>(object.get())));
}
