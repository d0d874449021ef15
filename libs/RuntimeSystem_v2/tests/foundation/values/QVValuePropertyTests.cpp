#include "RuntimeTestSupport.h"

#include <RuntimeSystem_v2/QVColorProperty.h>
#include <RuntimeSystem_v2/QVDateProperty.h>
#include <RuntimeSystem_v2/QVRectProperty.h>
#include <RuntimeSystem_v2/QVSizeProperty.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using Platform::Plist::Value;

namespace {

constexpr auto kServer = QVRuntimePropertyTruthServer;
constexpr auto kKept = QVRuntimePropertyStoragePersistent;
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class T, class N>
std::shared_ptr<T> make(const N& defaultValue) {
    return T::initWithIdentifierTruthStorageDefaultValue("p", kServer, kKept, defaultValue);
}

// One row: a property-list object applied to a fresh property, the native value it must read as,
// and the assertion text it must log (empty: none).
struct PlistCase {
    std::string name;
    std::function<std::shared_ptr<QVRuntimeProperty>()> make;
    QVPlistValue plist;
    std::function<bool(const std::shared_ptr<QVRuntimeProperty>&)> readsAsExpected;
    std::string assertion;
};

template <class T>
std::function<bool(const std::shared_ptr<QVRuntimeProperty>&)> reads(typename T::NativeType expected) {
    return [expected](const std::shared_ptr<QVRuntimeProperty>& p) {
        return std::static_pointer_cast<T>(p)->value() == expected;
    };
}

}  // namespace

TEST(QVValueProperty, NativeValuesHaveTheirListForms) {
    struct Case {
        std::string name;
        std::function<QVPlistValue()> listFormAfterNativeSet;
        QVPlistValue expected;
    };
    const Case cases[] = {
        {"bool", [] { auto p = make<QVBooleanProperty>(false); p->setValue(true); return p->plistValue(); }, Value(true)},
        {"int", [] { auto p = make<QVIntegerProperty>(int64_t(0)); p->setValue(-7); return p->plistValue(); }, Value(int64_t(-7))},
        {"float", [] { auto p = make<QVFloatProperty>(0.0); p->setValue(0.5); return p->plistValue(); }, Value(0.5f)},
        {"string", [] { auto p = make<QVStringProperty>(std::optional<std::string>()); p->setValue("x"); return p->plistValue(); }, Value("x")},
        {"string nil", [] { auto p = make<QVStringProperty>(std::optional<std::string>("x")); p->setValue(std::nullopt); return p->plistValue(); }, std::nullopt},
        {"date", [] { auto p = make<QVDateProperty>(std::optional<Platform::Date>()); p->setValue(Platform::Date{12.5}); return p->plistValue(); }, Value::date(12.5)},
        {"point", [] { auto p = make<QVPointProperty>(Platform::Point{}); p->setValue({1.5, -2}); return p->plistValue(); }, Value("{1.5, -2}")},
        {"size", [] { auto p = make<QVSizeProperty>(Platform::Size{}); p->setValue({3, 4}); return p->plistValue(); }, Value("{3, 4}")},
        {"rect", [] { auto p = make<QVRectProperty>(Platform::Rect{}); p->setValue(Platform::makeRect(1, 2, 3, 4)); return p->plistValue(); }, Value("{{1, 2}, {3, 4}}")},
        {"float beyond single", [] { auto p = make<QVFloatProperty>(0.0); p->setValue(-1e300); return p->plistValue(); }, Value(-std::numeric_limits<float>::infinity())},
    };
    for (const auto& c : cases) {
        const auto got = c.listFormAfterNativeSet();
        EXPECT_EQ(got, c.expected) << c.name << ": " << (got ? got->description() : "nil");
        if (got && got->isReal()) {
            EXPECT_TRUE(got->isSinglePrecision()) << c.name;
        }
    }
}

TEST(QVValueProperty, ListFormsReadBackAsNativeValuesOrTheClassFallback) {
    const PlistCase cases[] = {
        {"bool", [] { return make<QVBooleanProperty>(false); }, Value(true), reads<QVBooleanProperty>(true), ""},
        {"bool from integer", [] { return make<QVBooleanProperty>(false); }, Value(2), reads<QVBooleanProperty>(true), ""},
        {"bool from string", [] { return make<QVBooleanProperty>(true); }, Value("YES"), reads<QVBooleanProperty>(false),
         "expected plistValue of class NSNumber, was given NSString"},
        {"int from real truncates", [] { return make<QVIntegerProperty>(int64_t(5)); }, Value(-2.9), reads<QVIntegerProperty>(-2), ""},
        {"int from huge real", [] { return make<QVIntegerProperty>(int64_t(5)); }, Value(1e300), reads<QVIntegerProperty>(0),
         "expected plistValue of class NSNumber, was given 1e+300 out of range"},
        {"int from NaN", [] { return make<QVIntegerProperty>(int64_t(5)); }, Value(kNaN), reads<QVIntegerProperty>(0),
         "out of range"},
        {"int from unsigned beyond int64", [] { return make<QVIntegerProperty>(int64_t(5)); }, Value(uint64_t(1) << 63),
         reads<QVIntegerProperty>(0), "out of range"},
        {"int from data", [] { return make<QVIntegerProperty>(int64_t(5)); }, Value(Platform::Plist::Data{1}),
         reads<QVIntegerProperty>(0), "was given NSData"},
        {"float widened from single", [] { return make<QVFloatProperty>(0.0); }, Value(0.1), reads<QVFloatProperty>(double(0.1f)), ""},
        {"float beyond single range", [] { return make<QVFloatProperty>(0.0); }, Value(1e300), reads<QVFloatProperty>(kInf), ""},
        {"float from string", [] { return make<QVFloatProperty>(2.0); }, Value("1.5"), reads<QVFloatProperty>(0.0), "was given NSString"},
        {"string from number", [] { return make<QVStringProperty>(std::optional<std::string>("x")); }, Value(3),
         reads<QVStringProperty>(std::nullopt), "expected plistValue of class NSString, was given NSNumber"},
        {"date from string", [] { return make<QVDateProperty>(std::optional<Platform::Date>()); }, Value("now"),
         reads<QVDateProperty>(std::nullopt), "was given NSString"},
        {"point", [] { return make<QVPointProperty>(Platform::Point{}); }, Value("{1, 2}"), reads<QVPointProperty>({1, 2}), ""},
        {"point unparseable", [] { return make<QVPointProperty>(Platform::Point{5, 5}); }, Value("{1; 2}"), reads<QVPointProperty>({}), ""},
        {"point infinite", [] { return make<QVPointProperty>(Platform::Point{5, 5}); }, Value("{inf, 2}"), reads<QVPointProperty>({}), ""},
        {"point NaN", [] { return make<QVPointProperty>(Platform::Point{5, 5}); }, Value("{1, nan}"), reads<QVPointProperty>({}), ""},
        {"point overflowing", [] { return make<QVPointProperty>(Platform::Point{5, 5}); }, Value("{1e999, 2}"), reads<QVPointProperty>({}), ""},
        {"size", [] { return make<QVSizeProperty>(Platform::Size{}); }, Value("{3, 4}"), reads<QVSizeProperty>({3, 4}), ""},
        {"size infinite", [] { return make<QVSizeProperty>(Platform::Size{1, 1}); }, Value("{3, -inf}"), reads<QVSizeProperty>({}), ""},
        {"rect", [] { return make<QVRectProperty>(Platform::Rect{}); }, Value("{{1, 2}, {3, 4}}"),
         reads<QVRectProperty>(Platform::makeRect(1, 2, 3, 4)), ""},
        {"rect from number", [] { return make<QVRectProperty>(Platform::makeRect(1, 1, 1, 1)); }, Value(7),
         reads<QVRectProperty>({}), "expected plistValue of class NSString, was given NSNumber"},
        {"rect NaN", [] { return make<QVRectProperty>(Platform::makeRect(1, 1, 1, 1)); }, Value("{{1, 2}, {nan, 4}}"),
         reads<QVRectProperty>({}), ""},
    };
    for (const auto& c : cases) {
        auto property = c.make();
        LogLines log;
        property->setPlistValue(c.plist);
        EXPECT_TRUE(c.readsAsExpected(property)) << c.name;
        // The object is stored as given, whatever its class.
        EXPECT_EQ(property->plistValue(), c.plist) << c.name;
        if (c.assertion.empty()) {
            EXPECT_EQ(log.size(), 0u) << c.name << ": " << (log.size() ? log.lines()[0] : "");
        } else {
            EXPECT_EQ(log.count("Assertion failure:"), 1) << c.name;
            EXPECT_EQ(log.count(c.assertion), 1) << c.name << ": " << (log.size() ? log.lines()[0] : "");
        }
    }
}

TEST(QVValueProperty, FloatKeepsDoublePrecisionNativelyUntilAListIsApplied) {
    auto property = make<QVFloatProperty>(0.0);
    property->setValue(0.1);
    const auto plist = property->plistValue();
    ASSERT_TRUE(plist && plist->isReal());
    EXPECT_TRUE(plist->isSinglePrecision());
    EXPECT_EQ(*plist->doubleValue(), double(0.1f));
    EXPECT_EQ(property->value(), 0.1);
    property->setPlistValue(plist);
    EXPECT_EQ(property->value(), double(0.1f));
}

TEST(QVValueProperty, DefaultIsFollowedUntilTheValueChangesAndResetReturnsToIt) {
    auto property = make<QVIntegerProperty>(int64_t(3));
    EXPECT_TRUE(property->isDefault());
    property->setDefaultValue(4);
    EXPECT_EQ(property->value(), 4);
    EXPECT_TRUE(property->isDefault());

    property->setValue(9);
    EXPECT_FALSE(property->isDefault());
    property->setDefaultValue(5);
    EXPECT_EQ(property->value(), 9);
    EXPECT_EQ(property->defaultValue(), 5);

    property->resetToDefault();
    EXPECT_TRUE(property->isDefault());
    EXPECT_EQ(property->value(), 5);

    // No default and no value: at the default.
    auto bare = QVRuntimeProperty::initWithIdentifierTruthStorage<QVStringProperty>("s", kServer, kKept);
    EXPECT_TRUE(bare->isDefault());
}

TEST(QVValueProperty, AnEqualValueTellsNobody) {
    auto property = make<QVIntegerProperty>(int64_t(1));
    auto recorder = std::make_shared<Recorder>();
    property->addObserver(recorder);
    property->setValue(5);
    property->setValue(5);
    property->setPlistValue(Value(5.0));  // numerically equal
    property->setPlistValue(Value(int64_t(5)));
    EXPECT_EQ(recorder->count(), 1u);
    property->setDefaultValue(1);  // changed: the value stays, nobody is told
    EXPECT_EQ(recorder->count(), 1u);
    property->resetToDefault();
    EXPECT_EQ(recorder->count(), 2u);
}

TEST(QVValueProperty, ReadOnlyRefusesEveryWriteAndChangesNothing) {
    auto property = make<QVIntegerProperty>(int64_t(1));
    property->setValue(2);
    auto recorder = std::make_shared<Recorder>();
    property->addObserver(recorder);
    property->setReadOnly(true);

    EXPECT_THROW(property->setValue(3), QVRuntimePropertyReadOnlyException);
    EXPECT_THROW(property->setPlistValue(Value(4)), QVRuntimePropertyReadOnlyException);
    EXPECT_THROW(property->resetToDefault(), QVRuntimePropertyReadOnlyException);
    EXPECT_THROW(property->setBoxedValue(Platform::BoxedValue(5)), QVRuntimePropertyReadOnlyException);
    EXPECT_EQ(property->value(), 2);
    EXPECT_EQ(property->plistValue(), Value(2));
    EXPECT_EQ(recorder->count(), 0u);

    try {
        property->setValue(3);
    } catch (const QVRuntimePropertyReadOnlyException& e) {
        EXPECT_EQ(std::string(e.what()), "QVRuntimeProperty " + property->description() + " is readonly");
    }
    EXPECT_EQ(std::string(QVRuntimePropertyReadOnlyException::name), "QVRuntimePropertyReadOnlyException");

    // A property at its default would follow a new default: refused before anything is stored.
    auto untouched = make<QVIntegerProperty>(int64_t(1));
    untouched->setReadOnly(true);
    EXPECT_THROW(untouched->setDefaultValue(8), QVRuntimePropertyReadOnlyException);
    EXPECT_EQ(untouched->defaultValue(), 1);
    EXPECT_EQ(untouched->value(), 1);
}

TEST(QVValueProperty, InitialiserChecksDefaultClassAndTruth) {
    LogLines log;
    auto wrong = QVRuntimeProperty::initWithIdentifierTruthStorageDefaultPlistValue<QVBooleanProperty>("b", kServer, kKept,
                                                                                                      Value("x"));
    EXPECT_GE(log.count("expected defaultPlistValue of class NSNumber, was given NSString"), 1);
    EXPECT_FALSE(wrong->value());

    LogLines truthLog;
    auto badTruth = QVBooleanProperty::initWithIdentifierTruthStorageDefaultValue("b", QVRuntimePropertyTruth(7), kKept, true);
    EXPECT_EQ(truthLog.count("Truth not valid for QVBooleanProperty"), 1);
    EXPECT_TRUE(badTruth->value());
}

TEST(QVValueProperty, CopyKeepsValuesSettingsAndReadOnlyButNoObservers) {
    auto parent = QVRuntimeSystem::initWithIdentifier<PairSystem>("parent");
    auto property = parent->count();
    property->setValue(42);
    property->setTruth(QVRuntimePropertyTruthPrivate);
    property->setStorage(QVRuntimePropertyStorageTransient);
    property->setReadOnly(true);

    auto copy = std::dynamic_pointer_cast<QVIntegerProperty>(property->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->identifier(), "count");
    EXPECT_EQ(copy->value(), 42);
    EXPECT_EQ(copy->defaultValue(), 1);
    EXPECT_EQ(copy->truth(), QVRuntimePropertyTruthPrivate);
    EXPECT_EQ(copy->storage(), QVRuntimePropertyStorageTransient);
    EXPECT_TRUE(copy->isReadOnly());
    EXPECT_EQ(copy->parent(), parent);
    EXPECT_FALSE(copy->containsObserver(parent));
    EXPECT_NE(parent->count(), copy);  // the parent does not list the copy
}

TEST(QVColorProperty, ComponentsAndDarkenedState) {
    struct Case {
        const char* hex;
        bool ok;
        float r, g, b;     // regular
        float dr, dg, db;  // darkened
    };
    const float k = 0.39999998f;
    const Case cases[] = {
        {"00FF00", true, 0, 1, 0, 0, 0.6f, 0},
        {"00ff00", true, 0, 1, 0, 0, 0.6f, 0},
        {"000000", true, 0, 0, 0, k, k, k},
        {"336699", true, 0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, (0x33 / 255.0f) * 0.6f, (0x66 / 255.0f) * 0.6f,
         (0x99 / 255.0f) * 0.6f},
        {"00FF0", false, 0, 0, 0, 0, 0, 0},
        {"00FG00", false, 0, 0, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto color = QVColorProperty::initWithIdentifierTruthStorageDefaultValue("c", kServer, kKept, std::string(c.hex));
        float r = -1, g = -1, b = -1;
        LogLines log;
        EXPECT_EQ(color->getRedGreenBlue(&r, &g, &b), c.ok) << c.hex;
        if (c.ok) {
            EXPECT_EQ(r, c.r) << c.hex;
            EXPECT_EQ(g, c.g) << c.hex;
            EXPECT_EQ(b, c.b) << c.hex;
        } else {
            EXPECT_EQ(r, -1) << c.hex;  // outputs untouched
            EXPECT_EQ(log.count("failed to get color components"), 1) << c.hex;
        }
        float dr = -1, dg = -1, db = -1;
        EXPECT_EQ(color->darkenStateGetRedGreenBlue(&dr, &dg, &db), c.ok) << c.hex;
        if (c.ok) {
            EXPECT_EQ(dr, c.dr) << c.hex;
            EXPECT_EQ(dg, c.dg) << c.hex;
            EXPECT_EQ(db, c.db) << c.hex;
        }
    }
}

TEST(QVColorProperty, CacheFollowsTheValueAndNullOutputsAreSkipped) {
    auto color = QVColorProperty::initWithIdentifierTruthStorageDefaultValue("c", kServer, kKept, std::string("FF0000"));
    float r = 0;
    EXPECT_TRUE(color->getRedGreenBlue(&r, nullptr, nullptr));
    EXPECT_EQ(r, 1.0f);
    color->setValue(std::string("000000"));
    float g = -1;
    EXPECT_TRUE(color->getRedGreenBlue(&r, &g, nullptr));
    EXPECT_EQ(r, 0.0f);
    EXPECT_EQ(g, 0.0f);
    EXPECT_TRUE(color->darkenStateGetRedGreenBlue(nullptr, nullptr, nullptr));
    color->setValue(std::nullopt);
    EXPECT_FALSE(color->getRedGreenBlue(&r, &g, nullptr));
}
