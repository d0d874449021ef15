#include <Platform/Base/KeyValueObserving.h>
#include <Platform/Base/NotificationCenter.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Platform;

TEST(NotificationCenter, DeliversSynchronouslyInRegistrationOrderFilteredByObject) {
    NotificationCenter center;
    std::vector<std::string> calls;
    int a = 0, b = 0;
    auto any = center.addObserver("N", nullptr, [&](const Notification&) { calls.push_back("any"); });
    auto onlyA = center.addObserver("N", &a, [&](const Notification&) { calls.push_back("a"); });
    auto other = center.addObserver("M", nullptr, [&](const Notification&) { calls.push_back("m"); });
    auto last = center.addObserver("N", nullptr, [&](const Notification& n) {
        calls.push_back(std::any_cast<std::string>(n.userInfo));
    });
    center.post("N", &a, std::string("info"));
    center.post("N", &b, std::string("b"));
    EXPECT_EQ(calls, (std::vector<std::string>{"any", "a", "info", "any", "b"}));
}

TEST(NotificationCenter, ObserverRemovedDuringDeliveryIsNotCalledAgain) {
    NotificationCenter center;
    std::vector<std::string> calls;
    std::unique_ptr<NotificationObservation> second;
    auto first = center.addObserver("N", nullptr, [&](const Notification&) {
        calls.push_back("first");
        second.reset();  // removes the next observer before it runs
    });
    second = center.addObserver("N", nullptr, [&](const Notification&) { calls.push_back("second"); });
    std::unique_ptr<NotificationObservation> self;
    self = center.addObserver("N", nullptr, [&](const Notification&) {
        calls.push_back("self");
        self.reset();  // removes itself while running
    });
    center.post("N");
    center.post("N");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "self", "first"}));
    EXPECT_EQ(center.observerCount("N"), 1u);
}

TEST(NotificationCenter, ConcurrentPostAndRemove) {
    NotificationCenter center;
    std::atomic<int> count{0};
    std::thread poster([&] {
        for (int i = 0; i < 2000; ++i) center.post("N");
    });
    for (int i = 0; i < 200; ++i) {
        auto observation = center.addObserver("N", nullptr, [&](const Notification&) { ++count; });
    }
    poster.join();
    EXPECT_EQ(center.observerCount("N"), 0u);
}

class Thing : public KeyValueObservable {
public:
    int value() const { return value_; }
    void setValue(int v) {
        willChangeValueForKey("value");
        value_ = v;
        didChangeValueForKey("value");
    }
    // Two nested announcements give one notice, after the outer change.
    void setTwice(int v) {
        willChangeValueForKey("value");
        setValue(v);
        value_ = v + 1;
        didChangeValueForKey("value");
    }

private:
    int value_ = 0;
};

TEST(KeyValueObserving, ObserversSeeTheNewValueOncePerOutermostChange) {
    Thing thing;
    std::vector<int> seen;
    auto observation = thing.addObserverForKey("value", [&](const std::string& key) {
        EXPECT_EQ(key, "value");
        seen.push_back(thing.value());
    });
    auto unrelated = thing.addObserverForKey("other", [&](const std::string&) { seen.push_back(-1); });
    thing.setValue(3);
    thing.setTwice(5);
    observation.reset();
    thing.setValue(9);
    EXPECT_EQ(seen, (std::vector<int>{3, 6}));
}
