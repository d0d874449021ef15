#pragma once
// A channel 3 on each end of a loopback connection, a raw peer that records and sends channel-3
// messages as the runtime tests read them, a virtual clock for the coalescing windows, log capture,
// and a wait that runs the main loop in slices of real time.
#include <QVTestSupport/LoopbackChannelPair.h>
#include <QVTestSupport/VirtualTime.h>

#include <CorvexFoundation/QVCompress.h>
#include <CorvexFoundation/QVCrashReporterLog.h>
#include <CorvexKit/QVChannel.h>
#include <CorvexKit/QVService.h>
#include <CorvexKit/QVSocket.h>
#include <CorvexKit/QVSocketRunTime.h>
#include <CorvexKit/QVSuperSocket.h>
#include <CorvexKit/QVWriteData.h>

#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace service_test {

using Platform::Plist::Array;
using Platform::Plist::Dictionary;
using Platform::Plist::Value;

// Runs the main loop's due work in slices until done() or the real-time limit.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Lets in-flight messages land: the loop runs for a short real time.
inline void settle(std::chrono::milliseconds time = std::chrono::milliseconds(60)) {
    waitFor([] { return false; }, time);
}

// Error-level lines reach the crash reporter's log; a capture clears it first.
struct LogLines {
    LogLines() { QVCrashReporterLogClear(); }
    int count(std::string_view part) const {
        int found = 0;
        for (const auto& line : QVCrashReporterLogLines()) found += line.find(part) != std::string::npos;
        return found;
    }
    size_t size() const { return QVCrashReporterLogLines().size(); }
};

using VirtualTime = ::VirtualTime;

// Channel 3 of a Mac (server) and a tablet (client) over a loopback connection.
struct Link : qv_test::ChannelPair {
    Link() : ChannelPair(3) {}
    void setConnected(bool connected) { connected ? connect() : disconnect(); }
};

// The other end played raw: records every channel-3 message (decoded) and sends any.
class RawPeer : public QVService {
public:
    struct Message {
        uint8_t type;
        std::optional<Value> plist;
    };
    bool handlesSingleStreamMessages() const override { return true; }
    void streamDidReceiveMessageType(QVReadData& message, uint8_t type) override {
        auto plist = message.propertyList();
        std::lock_guard<std::mutex> guard(lock_);
        messages_.push_back({type, std::move(plist)});
    }
    const char* className() const override { return "RawPeer"; }

    std::vector<Message> messages() const {
        std::lock_guard<std::mutex> guard(lock_);
        return messages_;
    }
    std::vector<Message> ofType(uint8_t type) const {
        std::vector<Message> found;
        for (auto& m : messages())
            if (m.type == type) found.push_back(m);
        return found;
    }
    size_t count() const {
        std::lock_guard<std::mutex> guard(lock_);
        return messages_.size();
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        messages_.clear();
    }
    bool sendPlist(uint8_t type, const Value& plist) {
        return streamSendMessageTypeError(QVWriteData::writeDataWithPropertyList(plist), type);
    }
    bool sendBytes(uint8_t type, const std::vector<uint8_t>& bytes) {
        return streamSendMessageTypeError(QVWriteData::writeDataWithData(bytes), type);
    }
    // A list compressed as the wire carries it, from raw binary-list bytes.
    bool sendListBytes(uint8_t type, const std::vector<uint8_t>& list) { return sendBytes(type, QVCompress(list)); }

private:
    mutable std::mutex lock_;
    std::vector<Message> messages_;
};

// {"RuntimeServiceVersion": 1, "G": g}.
inline Value runtimeMessage(Dictionary g) {
    return Value(Dictionary{{"RuntimeServiceVersion", Value(uint64_t(1))}, {"G", Value(std::move(g))}});
}

// A nested dictionary along a path: at({"video","computeMode"}, 3).
inline Dictionary at(std::vector<std::string> path, Value leaf) {
    Value value = std::move(leaf);
    for (auto it = path.rbegin(); it != path.rend(); ++it) value = Value(Dictionary{{*it, std::move(value)}});
    return *value.dictionary();
}

// The value at a path of a dictionary, or null.
inline const Value* find(const Value& root, std::vector<std::string> path) {
    const Value* value = &root;
    for (const auto& key : path) {
        value = value->find(key);
        if (!value) return nullptr;
    }
    return value;
}

}  // namespace service_test
