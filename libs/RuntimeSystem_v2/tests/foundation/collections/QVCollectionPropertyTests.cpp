#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

using Platform::Plist::Array;
using Platform::Plist::Dictionary;
using Platform::Plist::Value;

namespace {

constexpr auto kServer = QVRuntimePropertyTruthServer;
constexpr auto kKept = QVRuntimePropertyStoragePersistent;
const Value kPlaceholder = QVArrayProperty::defaultArrayValuePlaceholder();

std::shared_ptr<QVArrayProperty> systemArray() {
    return QVArrayProperty::initWithIdentifierTruthStorageArrayObjectClassDefaultPlistValue(
        "items", kServer, kKept, QVRuntimeClassOf<PairSystem>(),
        Value(Array{Dictionary{{"count", 10}}, Dictionary{{"name", "b"}}}));
}

std::shared_ptr<PairSystem> element(const std::shared_ptr<QVArrayProperty>& array, std::size_t i) {
    return std::dynamic_pointer_cast<PairSystem>(array->value()->at(i));
}

}  // namespace

TEST(QVArrayProperty, UnchangedElementsArePlaceholdersAndAChangedOneIsItsDictionary) {
    auto array = systemArray();
    EXPECT_TRUE(array->isDefault());
    EXPECT_EQ(array->plistValue(), Value(Array{kPlaceholder, kPlaceholder}));
    EXPECT_EQ(element(array, 0)->identifier(), "0");
    EXPECT_EQ(element(array, 0)->count()->value(), 10);
    EXPECT_EQ(element(array, 1)->name()->value(), "b");

    element(array, 1)->count()->setValue(5);
    EXPECT_FALSE(array->isDefault());
    EXPECT_EQ(array->plistValue(), Value(Array{kPlaceholder, Dictionary{{"count", 5}, {"name", "b"}}}));
    EXPECT_EQ(array->defaultPlistValue(),
              Value(Array{Dictionary{{"count", 10}, {"name", "a"}}, Dictionary{{"count", 1}, {"name", "b"}}}));
}

TEST(QVArrayProperty, ApplyingAListReusesElementsByIdentityAndCopiesDefaultsForPlaceholders) {
    auto array = systemArray();
    element(array, 0)->count()->setValue(99);
    const auto kept = element(array, 1);
    const auto replaced = element(array, 0);

    array->setPlistValue(Value(Array{kPlaceholder, Dictionary{{"count", 6}}}));
    EXPECT_EQ(element(array, 1), kept);
    EXPECT_EQ(kept->count()->value(), 6);
    EXPECT_EQ(kept->name()->value(), "b");  // names not in the entry keep their values
    EXPECT_NE(element(array, 0), replaced);
    EXPECT_EQ(element(array, 0)->count()->value(), 10);
    EXPECT_NE(element(array, 0), array->defaultValue()->at(0));  // never shared with the default
}

TEST(QVArrayProperty, GrowsAndShrinksWithTheList) {
    auto array = systemArray();
    const auto first = element(array, 0);
    const auto second = element(array, 1);
    array->setPlistValue(Value(Array{Dictionary{{"count", 1}}, Dictionary{{"count", 2}}, Dictionary{{"count", 3}}}));
    ASSERT_EQ(array->value()->size(), 3u);
    EXPECT_EQ(element(array, 0), first);
    EXPECT_EQ(element(array, 1), second);
    EXPECT_EQ(element(array, 2)->identifier(), "2");
    EXPECT_EQ(element(array, 2)->count()->value(), 3);

    array->setPlistValue(Value(Array{Dictionary{{"count", 4}}}));
    ASSERT_EQ(array->value()->size(), 1u);
    EXPECT_EQ(element(array, 0), first);
    EXPECT_EQ(first->count()->value(), 4);
}

TEST(QVArrayProperty, EmptyOrWrongKindOfListMakesTheValueNil) {
    const QVPlistValue lists[] = {Value(Array{}), Value(Dictionary{}), Value("x"), std::nullopt};
    for (const auto& list : lists) {
        auto array = systemArray();
        auto recorder = std::make_shared<Recorder>();
        array->addObserver(recorder);
        array->setPlistValue(list);
        EXPECT_FALSE(array->value());
        EXPECT_FALSE(array->plistValue());
        EXPECT_FALSE(array->isDefault());
        EXPECT_EQ(recorder->count(), 1u);
    }
}

TEST(QVArrayProperty, PlaceholderWithoutDefaultIsLoggedAndSkipped) {
    auto array = systemArray();
    LogLines log;
    array->setPlistValue(Value(Array{Dictionary{{"count", 1}}, kPlaceholder, Dictionary{{"count", 2}}, Dictionary{},
                                     Dictionary{}, kPlaceholder, Dictionary{{"count", 6}}}));
    EXPECT_EQ(log.count("Told to reset index 5 to default, but no default value exists"), 1);
    ASSERT_EQ(array->value()->size(), 6u);
    // Later elements move down by one.
    EXPECT_EQ(element(array, 5)->count()->value(), 6);
    EXPECT_EQ(element(array, 5)->identifier(), "6");
}

TEST(QVArrayProperty, OneNoticePerElementChange) {
    auto array = systemArray();
    auto recorder = std::make_shared<Recorder>();
    array->addObserver(recorder);
    element(array, 0)->count()->setValue(3);
    EXPECT_EQ(recorder->count(), 1u);
    // Updating a reused element in place: its own notice only, the collection is unchanged.
    array->setPlistValue(Value(Array{Dictionary{{"count", 4}}, kPlaceholder}));
    EXPECT_EQ(recorder->count(), 2u);
    EXPECT_EQ(recorder->objects()[1], array);
    // The same list again changes nothing.
    array->setPlistValue(Value(Array{Dictionary{{"count", 4}}, kPlaceholder}));
    EXPECT_EQ(recorder->count(), 2u);
}

TEST(QVArrayProperty, ResetGivesFreshElementsEqualToTheDefaults) {
    auto array = systemArray();
    const auto old = element(array, 0);
    old->count()->setValue(50);
    array->resetToDefault();
    EXPECT_TRUE(array->isDefault());
    EXPECT_NE(element(array, 0), old);
    // The replaced element is no longer observed: its changes do not reach the collection.
    auto recorder = std::make_shared<Recorder>();
    array->addObserver(recorder);
    old->count()->setValue(51);
    EXPECT_EQ(recorder->count(), 0u);
}

TEST(QVArrayProperty, PropertyElementsAndDefaultValueInitialiser) {
    auto points = QVArrayProperty::initWithIdentifierTruthStorageArrayObjectClassDefaultPlistValue(
        "dataPoints", QVRuntimePropertyTruthClient, kKept, QVRuntimeClassOf<QVPointProperty>(),
        Value(Array{Value("{0, 0}"), Value("{1, 1}")}));
    auto second = std::dynamic_pointer_cast<QVPointProperty>(points->value()->at(1));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->value(), (Platform::Point{1, 1}));
    EXPECT_EQ(second->truth(), QVRuntimePropertyTruthClient);
    points->setPlistValue(Value(Array{kPlaceholder, Value("{1, 1}"), Value("{2, 3}")}));
    ASSERT_EQ(points->value()->size(), 3u);
    EXPECT_EQ(points->value()->at(1), second);
    auto third = std::dynamic_pointer_cast<QVPointProperty>(points->value()->at(2));
    EXPECT_EQ(third->value(), (Platform::Point{2, 3}));
    EXPECT_EQ(third->identifier(), "2");
    EXPECT_EQ(points->plistValue(), Value(Array{kPlaceholder, kPlaceholder, Value("{2, 3}")}));

    LogLines log;
    auto wrong = QVArrayProperty::initWithIdentifierTruthStorageArrayObjectClassDefaultValue(
        "x", kServer, kKept, QVRuntimeClassOf<QVPointProperty>(),
        QVArrayProperty::Objects{QVRuntimeSystem::initWithIdentifier<PairSystem>("0")});
    EXPECT_FALSE(wrong);
    EXPECT_EQ(log.count("expected defaultValue with QVPointProperty objects, was given PairSystem"), 1);

    LogLines kindLog;
    EXPECT_FALSE(QVArrayProperty::initWithIdentifierTruthStorageArrayObjectClassDefaultPlistValue(
        "x", kServer, kKept, QVRuntimeClassOf<QVPointProperty>(), Value(Dictionary{})));
    EXPECT_EQ(kindLog.count("expected defaultPlistValue of class NSArray, was given NSDictionary"), 1);

    auto given = QVPointProperty::initWithIdentifierTruthStorageDefaultValue("0", kServer, kKept, Platform::Point{4, 4});
    auto fromObjects = QVArrayProperty::initWithIdentifierTruthStorageArrayObjectClassDefaultValue(
        "y", kServer, kKept, QVRuntimeClassOf<QVPointProperty>(), QVArrayProperty::Objects{given});
    EXPECT_EQ(fromObjects->value()->at(0), given);
    EXPECT_NE(fromObjects->defaultValue()->at(0), given);
    EXPECT_TRUE(fromObjects->isDefault());
}

TEST(QVArrayProperty, CopyHasItsOwnElementsWithTheSameListForms) {
    auto array = systemArray();
    element(array, 1)->count()->setValue(12);
    array->setReadOnly(true);
    auto copy = std::dynamic_pointer_cast<QVArrayProperty>(array->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->plistValue(), array->plistValue());
    EXPECT_EQ(copy->defaultPlistValue(), array->defaultPlistValue());
    EXPECT_TRUE(copy->isReadOnly());
    EXPECT_NE(copy->value()->at(1), array->value()->at(1));
    EXPECT_EQ(&copy->arrayObjectClass(), &QVRuntimeClassOf<PairSystem>());
}

TEST(QVDictionaryProperty, PlainStringsRoundTripWithoutPlaceholders) {
    const Value strings(Dictionary{{"0", "a"}, {"36", "\n"}});
    auto map = QVDictionaryProperty::initWithIdentifierTruthStorageDictionaryObjectClassDefaultPlistValue(
        "normalMapping", kServer, kKept, QVRuntimeClass::plist(QVPlistClass::String), strings);
    EXPECT_EQ(map->plistValue(), strings);
    EXPECT_TRUE(map->isDefault());
    const Value changed(Dictionary{{"0", "b"}});
    map->setPlistValue(changed);
    EXPECT_EQ(map->plistValue(), changed);
    EXPECT_FALSE(map->isDefault());
    EXPECT_EQ(map->defaultPlistValue(), strings);
    auto copy = map->copy();
    EXPECT_EQ(copy->plistValue(), changed);
    map->resetToDefault();
    EXPECT_EQ(map->plistValue(), strings);
}

TEST(QVDictionaryProperty, MatchesByKeyAndLogsAMissingDefault) {
    auto map = QVDictionaryProperty::initWithIdentifierTruthStorageDictionaryObjectClassDefaultPlistValue(
        "apps", kServer, kKept, QVRuntimeClassOf<PairSystem>(), Value(Dictionary{{"a", Dictionary{{"count", 7}}}}));
    const auto a = std::dynamic_pointer_cast<PairSystem>(map->value()->at("a"));
    EXPECT_EQ(a->identifier(), "a");
    EXPECT_EQ(map->plistValue(), Value(Dictionary{{"a", QVDictionaryProperty::defaultDictionaryValuePlaceholder()}}));

    LogLines log;
    map->setPlistValue(Value(Dictionary{{"a", Dictionary{{"name", "n"}}}, {"b", Platform::Plist::Data{}}, {"c", Dictionary{}}}));
    EXPECT_EQ(log.count("Told to reset b to default, but no default value exists"), 1);
    EXPECT_EQ(map->value()->size(), 2u);
    EXPECT_EQ(map->value()->at("a"), a);
    EXPECT_EQ(a->name()->value(), "n");
    EXPECT_EQ(map->value()->at("c")->identifier(), "c");
}

namespace {

// The value with each entry in turn dropped, replaced by an empty data object, or by 0, plus
// one entry too many.
std::vector<QVPlistValue> nearMisses(const QVPlistValue& own) {
    std::vector<QVPlistValue> misses;
    if (!own) return misses;
    if (const auto* dictionary = own->dictionary()) {
        for (const auto& [key, entry] : *dictionary) {
            for (const auto& replacement : {QVEmptyDataPlaceholder(), Value(0)}) {
                auto changed = *dictionary;
                changed[key] = replacement;
                misses.emplace_back(Value(std::move(changed)));
            }
            auto dropped = *dictionary;
            dropped.erase(key);
            misses.emplace_back(Value(std::move(dropped)));
        }
        auto extra = *dictionary;
        extra.emplace("zz", 1);
        misses.emplace_back(Value(std::move(extra)));
    } else if (const auto* array = own->array()) {
        for (std::size_t i = 0; i < array->size(); ++i) {
            for (const auto& replacement : {QVEmptyDataPlaceholder(), Value(0)}) {
                auto changed = *array;
                changed[i] = replacement;
                misses.emplace_back(Value(std::move(changed)));
            }
        }
        auto extra = *array;
        extra.push_back(QVEmptyDataPlaceholder());
        misses.emplace_back(Value(std::move(extra)));
        if (!array->empty()) misses.emplace_back(Value(Array(array->begin(), array->end() - 1)));
    }
    return misses;
}

}  // namespace

// Comparing in place must give what building plistValue and comparing gives, for every kind of
// node: default placeholders, nil elements, plain lists, nested systems and their near misses.
TEST(QVRuntimeObject, InPlaceComparisonAgreesWithTheBuiltPlistValue) {
    auto tree = QVRuntimeSystem::initWithIdentifier<TreeSystem>("tree");
    std::dynamic_pointer_cast<PairSystem>(tree->items()->value()->at(1))->count()->setValue(5);
    tree->pair()->name()->setValue(std::nullopt);

    auto strings = QVArrayProperty::initWithIdentifierTruthStorageArrayObjectClassDefaultPlistValue(
        "strings", kServer, kKept, QVRuntimeClassOf<QVStringProperty>(), Value(Array{Value("x"), Value("y")}));
    strings->setValue(QVArrayProperty::Objects{
        QVRuntimeProperty::initWithIdentifierTruthStorage<QVStringProperty>("0", kServer, kKept),
        strings->value()->at(1)});
    ASSERT_EQ(strings->plistValue(), Value(Array{QVEmptyDataPlaceholder(), kPlaceholder}));

    auto plain = QVDictionaryProperty::initWithIdentifierTruthStorageDictionaryObjectClassDefaultPlistValue(
        "plain", kServer, kKept, QVRuntimeClass::plist(QVPlistClass::String), Value(Dictionary{{"0", "a"}}));
    auto bare = QVRuntimeProperty::initWithIdentifierTruthStorage<QVStringProperty>("bare", kServer, kKept);
    auto empty = QVArrayProperty::initWithIdentifierTruthStorageArrayObjectClassDefaultPlistValue(
        "empty", kServer, kKept, QVRuntimeClassOf<PairSystem>(), Value(Array{}));

    const std::vector<std::shared_ptr<QVRuntimeObject>> objects{
        tree, tree->pair(), tree->items(), systemArray(), tree->flag(), tree->pair()->name(), strings, plain, bare,
        empty};
    for (const auto& object : objects) {
        std::vector<QVPlistValue> candidates{object->plistValue(), std::nullopt, object->defaultPlistValue(),
                                             QVEmptyDataPlaceholder(), Value(Dictionary{}), Value(Array{}),
                                             Value(false)};
        for (auto& miss : nearMisses(object->plistValue())) candidates.push_back(std::move(miss));
        for (const auto& candidate : candidates) {
            EXPECT_EQ(object->isPlistValueEqualTo(candidate ? &*candidate : nullptr), object->plistValue() == candidate)
                << object->identifier() << " against " << (candidate ? candidate->description() : "nil");
        }
    }
}
