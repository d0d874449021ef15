#pragma once
// Shared pieces of the runtime model's tests: log capture, a recording observer, small systems
// and a key-value-observable target object.
#include <RuntimeSystem_v2/QVArrayProperty.h>
#include <RuntimeSystem_v2/QVBooleanProperty.h>
#include <RuntimeSystem_v2/QVDictionaryProperty.h>
#include <RuntimeSystem_v2/QVFloatProperty.h>
#include <RuntimeSystem_v2/QVIntegerProperty.h>
#include <RuntimeSystem_v2/QVPointProperty.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>
#include <RuntimeSystem_v2/QVStringProperty.h>

#include <CorvexFoundation/QVCrashReporterLog.h>
#include <Platform/Base/KeyValueObserving.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Error-level lines reach the crash reporter's in-memory log; a capture clears it first.
struct LogLines {
    LogLines() { QVCrashReporterLogClear(); }
    std::vector<std::string> lines() const { return QVCrashReporterLogLines(); }
    int count(std::string_view part) const {
        int found = 0;
        for (const auto& line : lines()) found += line.find(part) != std::string::npos;
        return found;
    }
    std::size_t size() const { return lines().size(); }
};

// Records every notification: the object and the thread it arrived on.
class Recorder : public QVRuntimeObjectObserver {
public:
    void runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object) override {
        std::lock_guard<std::mutex> guard(lock_);
        objects_.push_back(object);
        threads_.push_back(std::this_thread::get_id());
    }
    std::size_t count() const {
        std::lock_guard<std::mutex> guard(lock_);
        return objects_.size();
    }
    std::vector<std::shared_ptr<QVRuntimeObject>> objects() const {
        std::lock_guard<std::mutex> guard(lock_);
        return objects_;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard<std::mutex> guard(lock_);
        return threads_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<QVRuntimeObject>> objects_;
    std::vector<std::thread::id> threads_;
};

// Two scalar children.
class PairSystem : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;
    std::shared_ptr<QVIntegerProperty> count() const { return count_.get(); }
    std::shared_ptr<QVStringProperty> name() const { return name_.get(); }

private:
    QVRuntimeChild<QVIntegerProperty> count_{this, "count", QVRuntimePropertyTruthServer,
                                             QVRuntimePropertyStoragePersistent, int64_t(1)};
    QVRuntimeChild<QVStringProperty> name_{this, "name", QVRuntimePropertyTruthServer,
                                           QVRuntimePropertyStoragePersistent, std::optional<std::string>("a")};
};

// A nested system and a collection of systems: three levels down to a leaf.
class TreeSystem : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;
    std::shared_ptr<PairSystem> pair() const { return pair_.get(); }
    std::shared_ptr<QVBooleanProperty> flag() const { return flag_.get(); }
    std::shared_ptr<QVArrayProperty> items() const { return items_.get(); }

private:
    QVRuntimeChild<PairSystem> pair_{this, "pair"};
    QVRuntimeChild<QVBooleanProperty> flag_{this, "flag", QVRuntimePropertyTruthClient,
                                            QVRuntimePropertyStorageTransient, false};
    QVRuntimeChild<QVArrayProperty> items_{
        this, "items", QVRuntimePropertyTruthServer, QVRuntimePropertyStoragePersistent, QVRuntimeClassOf<PairSystem>(),
        QVPlistValue(Platform::Plist::Array{Platform::Plist::Dictionary{{"count", 10}},
                                            Platform::Plist::Dictionary{{"name", "b"}}})};
};

// A key-value-observable target with one Boolean, one integer and one real key.
class Target : public Platform::KeyValueObservable {
public:
    Target() {
        defineKey("enabled", [this] { return Platform::BoxedValue(enabled()); },
                  [this](const Platform::BoxedValue& v) { setEnabled(v.boolValue().value_or(false)); });
        defineKey("level", [this] { return Platform::BoxedValue(int64_t(level_.load())); },
                  [this](const Platform::BoxedValue& v) { level_ = v.int64Value().value_or(0); });
        defineKey("ratio", [this] { return Platform::BoxedValue(ratio_.load()); },
                  [this](const Platform::BoxedValue& v) { ratio_ = v.doubleValue().value_or(0); });
    }
    bool enabled() const { return enabled_.load(); }
    void setEnabled(bool enabled) {
        changeValueForKey("enabled", [&] { enabled_ = enabled; });
    }
    std::atomic<int> writes{0};

private:
    std::atomic<bool> enabled_{false};
    std::atomic<int64_t> level_{0};
    std::atomic<double> ratio_{0};
};
