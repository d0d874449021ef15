#include <CorvexFoundation/QVCrashReporterLog.h>
#include <CorvexFoundation/QVPerformSelector.h>
#include <CorvexFoundation/QVWeakObserverRepository.h>

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

struct Observer {
    virtual ~Observer() = default;
    int tag = 0;
};

// Builds observers in one fixed buffer, so that a new observer takes the address of the last.
class ReusedAddress {
public:
    std::shared_ptr<Observer> make(int tag) {
        auto* object = new (storage_) Observer;
        object->tag = tag;
        return std::shared_ptr<Observer>(object, [](Observer* o) { o->~Observer(); });
    }

private:
    alignas(Observer) unsigned char storage_[sizeof(Observer)];
};

std::vector<std::string> logLinesContaining(const std::string& text) {
    std::vector<std::string> found;
    for (const auto& line : QVCrashReporterLogLines()) {
        if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
}

TEST(QVWeakObserverRepository, DuplicateKeepsOneEntryAndLogsOnce) {
    QVCrashReporterLogClear();
    QVWeakObserverRepository<Observer> repository;
    auto observer = std::make_shared<Observer>();
    repository.addObserverDebugInfo(observer, "first");
    repository.addObserverDebugInfo(observer, "second");
    EXPECT_EQ(repository.count(), 1u);
    EXPECT_EQ(logLinesContaining("nothing to do, the observer was already added").size(), 1u);
    EXPECT_TRUE(repository.containsObserver(observer));
    EXPECT_EQ(repository.allObservers(), std::vector<std::shared_ptr<Observer>>{observer});
    repository.removeObserver(observer);
    EXPECT_FALSE(repository.containsObserver(observer));
    EXPECT_TRUE(repository.allObservers().empty());
}

TEST(QVWeakObserverRepository, ReleasedObserverIsSkippedAndLoggedOnEachCall) {
    QVCrashReporterLogClear();
    QVWeakObserverRepository<Observer> repository;
    auto kept = std::make_shared<Observer>();
    auto released = std::make_shared<Observer>();
    const std::string identity = QVWeakObserverWrapper(released).identityString();
    EXPECT_EQ(identity.rfind("(anonymous namespace)::Observer:0x", 0), 0u) << identity;
    repository.addObserverDebugInfo(kept, "kept");
    repository.addObserverDebugInfo(released, "icon service");
    released.reset();
    for (int call = 1; call <= 2; ++call) {
        EXPECT_EQ(repository.allObservers(), std::vector<std::shared_ptr<Observer>>{kept});
        const auto lines = logLinesContaining("observer(" + identity + ") was dealloc-ed for icon service");
        EXPECT_EQ(lines.size(), static_cast<size_t>(call));
    }
    EXPECT_EQ(repository.count(), 2u);  // the vanished entry stays until removed
}

TEST(QVWeakObserverRepository, NewObserverAtAReusedAddressIsANewObserver) {
    QVCrashReporterLogClear();
    ReusedAddress storage;
    QVWeakObserverRepository<Observer> repository;
    auto first = storage.make(1);
    const Observer* address = first.get();
    repository.addObserver(first);
    first.reset();
    auto second = storage.make(2);
    ASSERT_EQ(second.get(), address);
    EXPECT_FALSE(repository.containsObserver(second));
    repository.addObserver(second);
    EXPECT_TRUE(logLinesContaining("already added").empty());
    const auto all = repository.allObservers();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all.front()->tag, 2);
    // What a destructor does: removal by address drops the vanished entry and the live one.
    repository.removeObserver(address);
    EXPECT_EQ(repository.count(), 0u);
}

TEST(QVWeakObserverWrapper, EqualOnlyToItselfAndHashedByAddress) {
    auto observer = std::make_shared<Observer>();
    const QVWeakObserverWrapper a(observer, "a"), b(observer);
    EXPECT_TRUE(a.isEqual(a));
    EXPECT_FALSE(a.isEqual(b));
    EXPECT_EQ(a.hash(), reinterpret_cast<std::uintptr_t>(observer.get()));
    EXPECT_EQ(a.pointer(), observer.get());
    EXPECT_EQ(a.debugInfo(), "a");
    EXPECT_FALSE(b.debugInfo());
    EXPECT_TRUE(a.valid());
    EXPECT_TRUE(a.holds(observer));
    EXPECT_FALSE(a.holds(std::make_shared<Observer>()));
    observer.reset();
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(a.object<Observer>(), nullptr);
}

class Target : public QVSelectorTarget {
public:
    Method methodForSelector(std::string_view selector) override {
        if (selector == "setLevel:") return [this](const std::any& object) { level = std::any_cast<int>(object); };
        return QVSelectorTarget::methodForSelector(selector);
    }
    int level = 0;
};

TEST(QVPerformSelector, CallsTheMethodOrLogsThatThereIsNone) {
    QVCrashReporterLogClear();
    Target target;
    QVPerformSelector(&target, "setLevel:", 4);
    EXPECT_EQ(target.level, 4);
    EXPECT_TRUE(QVCrashReporterLogLines().empty());

    QVPerformSelector(&target, "reload:", 5);
    EXPECT_EQ(target.level, 4);
    const auto lines = logLinesContaining("doesnt respond to reload:");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("target: <(anonymous namespace)::Target: 0x"), std::string::npos) << lines[0];

    QVPerformSelector(nullptr, "setLevel:", 1);
    EXPECT_EQ(logLinesContaining("target: (null) doesnt respond to setLevel:").size(), 1u);

    // Said once per class and selector, not at every call: another object of the class, another
    // use, stay quiet; another selector is said.
    Target other;
    QVPerformSelector(&other, "reload:", 6);
    QVPerformSelector(&target, "reload:", 7);
    QVPerformSelector(nullptr, "setLevel:", 1);
    QVPerformSelector(nullptr, "", 1);
    EXPECT_EQ(logLinesContaining("doesnt respond to reload:").size(), 1u);
    EXPECT_EQ(logLinesContaining("target: (null) doesnt respond to setLevel:").size(), 1u);
    EXPECT_EQ(logLinesContaining("target: (null) doesnt respond to ").size(), 2u);
}

}  // namespace
