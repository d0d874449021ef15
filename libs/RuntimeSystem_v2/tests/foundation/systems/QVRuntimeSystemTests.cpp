#include "RuntimeTestSupport.h"

#include <RuntimeSystem_v2/QVRuntimeSystemSync.h>

#include <gtest/gtest.h>

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

namespace {

const Value kNil = QVRuntimeSystem::nilPlistPlaceholder();

}  // namespace

TEST(QVRuntimeSystem, PlistValueIsDefaultAndResetTellObserversOncePerChangedChild) {
    auto system = QVRuntimeSystem::initWithIdentifier<PairSystem>("pair");
    EXPECT_EQ(system->plistValue(), Value(Dictionary{{"count", 1}, {"name", "a"}}));
    EXPECT_TRUE(system->isDefault());
    system->count()->setValue(2);
    EXPECT_FALSE(system->isDefault());
    EXPECT_EQ(system->plistValue(), Value(Dictionary{{"count", 2}, {"name", "a"}}));

    auto recorder = std::make_shared<Recorder>();
    system->addObserver(recorder);
    system->resetToDefault();
    EXPECT_TRUE(system->isDefault());
    EXPECT_EQ(recorder->count(), 1u);
    EXPECT_EQ(system->defaultPlistValue(), Value(Dictionary{{"count", 1}, {"name", "a"}}));
}

TEST(QVRuntimeSystem, PartialUpdateNilPlaceholderAndReadOnlyChild) {
    auto system = QVRuntimeSystem::initWithIdentifier<PairSystem>("pair");
    system->updateObjectPlistValues(Value(Dictionary{{"count", 5}}));
    EXPECT_EQ(system->count()->value(), 5);
    EXPECT_EQ(system->name()->value(), "a");

    system->updateObjectPlistValues(Value(Dictionary{{"name", kNil}}));
    EXPECT_EQ(system->name()->value(), std::nullopt);
    // A nil value is absent from the system's list, so applying it elsewhere changes nothing there.
    EXPECT_EQ(system->plistValue(), Value(Dictionary{{"count", 5}}));
    auto other = QVRuntimeSystem::initWithIdentifier<PairSystem>("pair");
    other->updateObjectPlistValues(system->plistValue());
    EXPECT_EQ(other->name()->value(), "a");

    system->count()->setReadOnly(true);
    system->updateObjectPlistValues(Value(Dictionary{{"count", 9}, {"name", "z"}}));
    EXPECT_EQ(system->count()->value(), 5);
    EXPECT_EQ(system->name()->value(), "z");

    system->updateObjectPlistValues(std::nullopt);
    EXPECT_EQ(system->name()->value(), "z");
}

TEST(QVRuntimeSystem, NonDictionaryChangesNothingAndLogsOneLine) {
    auto tree = QVRuntimeSystem::initWithIdentifier<TreeSystem>("G");
    const auto before = tree->plistValue();
    const auto defaultsBefore = tree->defaultPlistValue();
    const QVPlistValue wrong[] = {Value(3), Value("x"), Value(Platform::Plist::Array{Value(1)})};
    for (const auto& value : wrong) {
        LogLines log;
        tree->updateObjectPlistValues(value);
        EXPECT_EQ(log.count("Assertion failure:"), 1);
        LogLines overrideLog;
        tree->overrideObjectDefaultPlistValues(value);
        EXPECT_EQ(overrideLog.count("Assertion failure:"), 1);
    }
    // Nested: the subsystem's entry is not a dictionary.
    LogLines log;
    tree->updateObjectPlistValues(Value(Dictionary{{"pair", 7}, {"flag", true}}));
    EXPECT_EQ(log.count("expected a dictionary for pair, was given NSNumber"), 1);
    EXPECT_TRUE(tree->flag()->value());
    tree->flag()->setValue(false);
    EXPECT_EQ(tree->plistValue(), before);
    EXPECT_EQ(tree->defaultPlistValue(), defaultsBefore);
}

TEST(QVRuntimeSystem, OverrideDefaultsMovesUntouchedChildrenOnly) {
    auto fresh = QVRuntimeSystem::initWithIdentifier<PairSystem>("pair");
    fresh->overrideObjectDefaultPlistValues(Value(Dictionary{{"count", 4}, {"name", "n"}}));
    EXPECT_EQ(fresh->count()->value(), 4);
    EXPECT_EQ(fresh->name()->value(), "n");
    EXPECT_TRUE(fresh->isDefault());

    auto changed = QVRuntimeSystem::initWithIdentifier<PairSystem>("pair");
    changed->count()->setValue(8);
    changed->overrideObjectDefaultPlistValues(Value(Dictionary{{"count", 4}}));
    EXPECT_EQ(changed->count()->value(), 8);
    EXPECT_EQ(changed->count()->defaultValue(), 4);
    EXPECT_EQ(changed->name()->value(), "a");
}

TEST(QVRuntimeSystem, SetupChecksUndefinedDuplicateAndParent) {
    auto system = QVRuntimeSystem::initWithIdentifier<PairSystem>("pair");
    const auto first = system->count();

    LogLines log;
    auto second = QVIntegerProperty::initWithIdentifierTruthStorageDefaultValue("count", QVRuntimePropertyTruthServer,
                                                                              QVRuntimePropertyStoragePersistent, 2);
    system->setupRuntimeObject(second);
    EXPECT_EQ(log.count("duplicate runtimeObject with identifier: count"), 1);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(system->count(), second);
    EXPECT_EQ(second->parent(), system);

    LogLines undefinedLog;
    auto stray = QVRuntimeObject::initWithIdentifier("stray");
    system->setupRuntimeObject(stray);
    EXPECT_EQ(undefinedLog.count("object `stray` is not defined in <PairSystem:"), 1);

    LogLines parentLog;
    auto other = QVRuntimeSystem::initWithIdentifier<PairSystem>("other");
    auto adopted = other->name();
    system->setupRuntimeObject(adopted);
    EXPECT_EQ(parentLog.count("already has a parent"), 1);
    EXPECT_EQ(adopted->parent(), system);
}

TEST(QVRuntimeSystem, ReadOnlyReachesChildSystemsButNotCollectionElements) {
    auto tree = QVRuntimeSystem::initWithIdentifier<TreeSystem>("G");
    tree->setReadOnly(true);
    const auto flag = tree->flag();
    const auto count = tree->pair()->count();
    const auto items = tree->items();
    ASSERT_TRUE(flag && count && items);
    EXPECT_TRUE(flag->isReadOnly());
    EXPECT_TRUE(count->isReadOnly());
    EXPECT_TRUE(items->isReadOnly());
    auto elements = *tree->items()->value();
    EXPECT_FALSE(elements[0]->isReadOnly());
    // Whole-system writes skip read-only children instead of failing.
    tree->updateObjectPlistValues(Value(Dictionary{{"flag", true}}));
    EXPECT_FALSE(tree->flag()->value());
    EXPECT_NO_THROW(tree->resetToDefault());
    tree->setReadOnly(false);
    const auto name = tree->pair()->name();
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->isReadOnly());
}

TEST(QVRuntimeSystem, DeepLeafTellsTheRootOnceWithTheRoot) {
    auto tree = QVRuntimeSystem::initWithIdentifier<TreeSystem>("G");
    auto recorder = std::make_shared<Recorder>();
    tree->addObserver(recorder);
    auto element = std::dynamic_pointer_cast<PairSystem>((*tree->items()->value())[1]);
    ASSERT_TRUE(element);
    element->count()->setValue(77);  // leaf → element → collection → root
    ASSERT_EQ(recorder->count(), 1u);
    EXPECT_EQ(recorder->objects()[0], tree);
}

TEST(QVRuntimeSystem, NoticeFromAnUnknownObjectIsLoggedAndRelayed) {
    auto system = QVRuntimeSystem::initWithIdentifier<PairSystem>("pair");
    auto recorder = std::make_shared<Recorder>();
    system->addObserver(recorder);
    LogLines log;
    system->runtimeObjectDidChange(QVRuntimeObject::initWithIdentifier("ghost"));
    EXPECT_EQ(log.count("notified of property change to ghost, but pair system does not know about it"), 1);
    EXPECT_EQ(recorder->count(), 1u);
}

TEST(QVRuntimeSystem, CopyHasTheSameDefaultsValuesFlagsAndItsOwnChildren) {
    auto parent = QVRuntimeSystem::initWithIdentifier<TreeSystem>("G");
    auto system = parent->pair();
    system->overrideObjectDefaultPlistValues(Value(Dictionary{{"count", 3}}));
    system->name()->setValue("changed");
    system->setAtomic(true);
    system->setReadOnly(true);

    auto copy = std::dynamic_pointer_cast<PairSystem>(system->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->defaultPlistValue(), system->defaultPlistValue());
    EXPECT_EQ(copy->plistValue(), system->plistValue());
    EXPECT_TRUE(copy->atomic());
    EXPECT_TRUE(copy->isReadOnly());
    EXPECT_TRUE(copy->count()->isReadOnly());
    EXPECT_EQ(copy->parent(), parent);
    EXPECT_NE(copy->count(), system->count());
    EXPECT_EQ(copy->count()->parent(), copy);
    EXPECT_EQ(parent->pair(), system);
    EXPECT_TRUE(system->isEqual(*copy));
}

TEST(QVRuntimeSystem, DescriptionAndPlaceholders) {
    auto system = QVRuntimeSystem::initWithIdentifier<PairSystem>("pair");
    EXPECT_EQ(system->description(),
              QVStringWithFormat("<PairSystem:%p pair objects:{ count, name, }>", static_cast<const void*>(system.get())));
    EXPECT_TRUE(QVRuntimeSystem::isNilPlistPlaceholder(Value(Platform::Plist::Data{})));
    EXPECT_FALSE(QVRuntimeSystem::isNilPlistPlaceholder(Value(Platform::Plist::Data{0})));
    EXPECT_FALSE(QVRuntimeSystem::isNilPlistPlaceholder(Value("")));
    EXPECT_FALSE(QVRuntimeSystem::isNilPlistPlaceholder(std::nullopt));
}

// The diff looks only at identifiers the mirror holds, however the two interleave, and compares
// collections and nil as their property-list forms.
TEST(QVRuntimeSystemSync, DiffComparesOnlyWhatTheMirrorKnows) {
    auto tree = QVRuntimeSystem::initWithIdentifier<TreeSystem>("tree");
    tree->flag()->setValue(true);
    tree->pair()->count()->setValue(3);
    tree->pair()->name()->setValue(std::nullopt);
    const Dictionary mirror{{"a", 1},
                            {"flag", false},
                            {"items", *tree->items()->plistValue()},
                            {"pair", Dictionary{{"count", kNil}, {"name", "a"}, {"zz", 2}}},
                            {"zz", 1}};
    const auto diff = syncDiffForRemoteSystemState(*tree, mirror);
    ASSERT_TRUE(diff);
    EXPECT_EQ(Value(*diff), Value(Dictionary{{"flag", true}, {"pair", Dictionary{{"count", 3}, {"name", kNil}}}}));

    tree->flag()->setValue(false);
    tree->pair()->resetToDefault();
    EXPECT_FALSE(syncDiffForRemoteSystemState(*tree, Dictionary{{"flag", false}, {"pair", Dictionary{{"count", 1}}}}));
    std::dynamic_pointer_cast<PairSystem>(tree->items()->value()->at(0))->count()->setValue(4);
    EXPECT_EQ(Value(*syncDiffForRemoteSystemState(*tree, mirror)).find("items")->array()->at(0),
              Value(Dictionary{{"count", 4}, {"name", "a"}}));
}

TEST(QVRuntimeSystemSync, MirrorUpdatePutsInWhatBothHoldAndLeavesTheRestInPlace) {
    auto tree = QVRuntimeSystem::initWithIdentifier<TreeSystem>("tree");
    Dictionary mirror{{"a", 1},
                      {"flag", false},
                      {"items", *tree->items()->plistValue()},
                      {"pair", Dictionary{{"count", 1}, {"name", "a"}}}};
    // Entries the update does not name stay where they are: the mirror is not rebuilt.
    const Value* untouchedItems = &mirror.at("items");
    const Value* untouchedName = &mirror.at("pair").dictionary()->at("name");
    updateRemoteSystemStateWithSyncDiff(*tree, mirror,
                                        Dictionary{{"a", 2},               // no such child: stays
                                                   {"flag", true},         // a property: replaced
                                                   {"new", 5},             // not in the mirror: not added
                                                   {"pair", Dictionary{{"count", kNil}, {"other", 3}}}});
    EXPECT_EQ(Value(mirror), Value(Dictionary{{"a", 1},
                                              {"flag", true},
                                              {"items", *tree->items()->plistValue()},
                                              {"pair", Dictionary{{"count", kNil}, {"name", "a"}}}}));
    EXPECT_EQ(&mirror.at("items"), untouchedItems);
    EXPECT_EQ(&mirror.at("pair").dictionary()->at("name"), untouchedName);

    // A system entry that is not a dictionary replaces the mirror's entry as it is.
    updateRemoteSystemStateWithSyncDiff(*tree, mirror, Dictionary{{"pair", 7}});
    EXPECT_EQ(mirror.at("pair"), Value(7));
}
