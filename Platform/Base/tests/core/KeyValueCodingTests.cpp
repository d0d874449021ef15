#include <Platform/Base/KeyValueObserving.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Platform::BoxedValue;
using Platform::KeyValueObservable;

namespace {

// A person with two stored keys and a computed one that depends on both.
class Person : public KeyValueObservable {
public:
    Person() {
        defineKey("first", [this] { return BoxedValue(get(first_)); },
                  [this](const BoxedValue& v) { set(first_, v.string() ? *v.string() : ""); });
        defineKey("last", [this] { return BoxedValue(get(last_)); },
                  [this](const BoxedValue& v) { set(last_, v.string() ? *v.string() : ""); });
        defineKey("full", [this] { return BoxedValue(get(first_) + " " + get(last_)); });
        defineKey("initial", [this] { return BoxedValue(get(first_).substr(0, 1)); });
        setKeysAffectingKey("full", {"first", "last"});
        setKeysAffectingKey("initial", {"full"});
    }
    void setFirst(const std::string& first) {
        changeValueForKey("first", [&] { set(first_, first); });
    }

private:
    std::string get(const std::string& field) const {
        std::lock_guard<std::mutex> guard(lock_);
        return field;
    }
    void set(std::string& field, const std::string& value) {
        std::lock_guard<std::mutex> guard(lock_);
        field = value;
    }
    mutable std::mutex lock_;
    std::string first_ = "Ada";
    std::string last_ = "L";
};

}  // namespace

TEST(BoxedValue, NumberConversionsNeverLeaveTheirRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        BoxedValue value;
        std::optional<bool> b;
        std::optional<int64_t> i;
        std::optional<double> d;
    };
    const Case cases[] = {
        {BoxedValue(true), true, 1, 1.0},
        {BoxedValue(-3), true, -3, -3.0},
        {BoxedValue(2.9), true, 2, 2.9},
        {BoxedValue(-2.9), true, -2, -2.9},
        {BoxedValue(0.0), false, 0, 0.0},
        {BoxedValue(1e300), true, std::nullopt, 1e300},
        {BoxedValue(-9223372036854775808.0), true, INT64_MIN, -9223372036854775808.0},
        {BoxedValue(9223372036854775808.0), true, std::nullopt, 9223372036854775808.0},
        {BoxedValue(nan), std::nullopt, std::nullopt, std::nullopt},
        {BoxedValue("1"), std::nullopt, std::nullopt, std::nullopt},
        {BoxedValue(), std::nullopt, std::nullopt, std::nullopt},
        {BoxedValue(Platform::Point{1, 2}), std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.boolValue(), c.b) << c.value.description();
        EXPECT_EQ(c.value.int64Value(), c.i) << c.value.description();
        if (c.d) {
            EXPECT_EQ(c.value.doubleValue(), c.d) << c.value.description();
        } else if (c.value.type() != BoxedValue::Type::Real) {
            EXPECT_EQ(c.value.doubleValue(), std::nullopt) << c.value.description();
        }
    }
}

TEST(BoxedValue, EqualityAndDescriptions) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(BoxedValue(1), BoxedValue(1.0));
    EXPECT_NE(BoxedValue(true), BoxedValue(1));
    EXPECT_EQ(BoxedValue(nan), BoxedValue(nan));
    EXPECT_EQ(BoxedValue(Platform::Date{1}), BoxedValue(Platform::Date{1}));
    EXPECT_NE(BoxedValue("1"), BoxedValue(1));
    EXPECT_EQ(BoxedValue(), BoxedValue(std::optional<std::string>()));
    EXPECT_EQ(BoxedValue(std::optional<std::string>("x")), BoxedValue("x"));
    EXPECT_EQ(BoxedValue(Platform::makeRect(1, 2, 3, 4)).description(), "{{1, 2}, {3, 4}}");
    EXPECT_EQ(BoxedValue(Platform::Size{640, 480}).description(), "{640, 480}");
    EXPECT_EQ(BoxedValue(false).description(), "NO");
    EXPECT_EQ(BoxedValue().description(), "nil");
}

TEST(KeyValueCoding, KeysAreReadAndWrittenAsBoxedValues) {
    Person person;
    EXPECT_EQ(person.valueForKey("first"), BoxedValue("Ada"));
    EXPECT_TRUE(person.setValueForKey(BoxedValue("Grace"), "first"));
    EXPECT_EQ(person.valueForKey("full"), BoxedValue("Grace L"));
    // Unknown and read-only keys change nothing.
    EXPECT_FALSE(person.setValueForKey(BoxedValue("x"), "full"));
    EXPECT_FALSE(person.setValueForKey(BoxedValue("x"), "missing"));
    EXPECT_TRUE(person.valueForKey("missing").isNil());
    EXPECT_TRUE(person.isKeyDefined("full"));
    EXPECT_FALSE(person.isKeyDefined("missing"));
}

TEST(KeyValueCoding, SetterAndDependentKeysNotifyInRegistrationOrder) {
    Person person;
    std::vector<std::string> seen;
    auto a = person.addObserverForKey("full", [&](const std::string& key) { seen.push_back("a:" + key); });
    auto b = person.addObserverForKey("first", [&](const std::string& key) { seen.push_back("b:" + key); });
    auto c = person.addObserverForKey("full", [&](const std::string& key) {
        seen.push_back("c:" + key + "=" + *person.valueForKey(key).string());
    });
    auto d = person.addObserverForKey("initial", [&](const std::string& key) { seen.push_back("d:" + key); });
    person.setValueForKey(BoxedValue("Grace"), "first");
    EXPECT_EQ(seen, (std::vector<std::string>{"b:first", "a:full", "c:full=Grace L", "d:initial"}));

    // A setter that announces itself inside setValueForKey notifies once.
    seen.clear();
    person.setFirst("Ada");
    EXPECT_EQ(seen.size(), 4u);
    seen.clear();
    person.setValueForKey(BoxedValue("K"), "last");
    EXPECT_EQ(seen, (std::vector<std::string>{"a:full", "c:full=Ada K", "d:initial"}));
}

TEST(KeyValueCoding, WeakObserverIsSkippedOnceGone) {
    Person person;
    struct Listener {
        int calls = 0;
    };
    auto listener = std::make_shared<Listener>();
    auto observation = person.addObserverForKey<Listener>(
        "first", listener, [](Listener& l, const std::string&) { ++l.calls; });
    person.setFirst("B");
    EXPECT_EQ(listener->calls, 1);
    std::weak_ptr<Listener> weak = listener;
    listener.reset();
    EXPECT_TRUE(weak.expired());
    person.setFirst("C");  // no call into a dead listener
}

TEST(KeyValueCoding, RemovalDuringDeliveryAndObservationOutlivingTheObject) {
    auto person = std::make_unique<Person>();
    int later = 0;
    std::unique_ptr<Platform::KeyValueObservation> second;
    auto first = person->addObserverForKey("first", [&](const std::string&) { second.reset(); });
    second = person->addObserverForKey("first", [&](const std::string&) { ++later; });
    person->setFirst("B");
    EXPECT_EQ(later, 0);
    person.reset();
    first.reset();  // the object is gone: removing is a no-op
}

TEST(KeyValueCoding, ConcurrentSettersAndObservers) {
    Person person;
    std::atomic<int> calls{0};
    auto observation = person.addObserverForKey("full", [&](const std::string&) { ++calls; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto o = person.addObserverForKey("last", [](const std::string&) {});
                person.setValueForKey(BoxedValue(std::to_string(i)), "last");
                (void)person.valueForKey("first");
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(calls, 600);
}
