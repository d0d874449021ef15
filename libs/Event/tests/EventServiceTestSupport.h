#pragma once
// Observers and services that record what the event service does, for the service, engine and
// end-to-end tests.
#include "EventTestSupport.h"

#include <Event/QVEventService.h>

#include <Platform/Base/RunLoop.h>

#include <QVTestSupport/MainLoopWait.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace event_test {

// Every type 0 to 254.
inline std::vector<uint8_t> allTypes() {
    return QVEventTypesBelow255();
}

// Implements every method; main thread only (as the service calls it in these tests).
class RecordingObserver : public QVEventServiceObserver {
public:
    bool respondsToSelector(QVEventServiceSelector) const override { return true; }
    void eventServiceDidReceiveEvent(QVEventService&, const QVEventStruct* e) override {
        received.push_back(*e);
        order.push_back("event");
    }
    void eventServiceWillSendEvent(QVEventService&, const QVEventStruct* e) override { willSend.push_back(*e); }
    void eventServiceDidDeliverEvent(QVEventService&, const QVEventStruct* e) override { delivered.push_back(*e); }
    void eventServiceDidConnect(QVEventService&) override { order.push_back("connect"); }
    void eventServiceDidDisconnect(QVEventService&) override { order.push_back("disconnect"); }
    int count(const std::string& what) const { return int(std::count(order.begin(), order.end(), what)); }

    std::vector<QVEventStruct> received, willSend, delivered;
    std::vector<std::string> order;
};

// Counts the datagrams it sends, can mark the next one of a type for the transmitter to drop,
// and records loss reports.
class CountingEventService : public QVEventService {
public:
    std::atomic<int> eventsSent{0};
    std::atomic<int> acksSent{0};
    std::atomic<bool> dropNextEvents{false};
    std::atomic<bool> dropNextAck{false};

    std::vector<std::pair<uint8_t, uint32_t>> losses() const {
        std::lock_guard guard(lock_);
        return losses_;
    }
    bool lost(uint8_t type, uint32_t ID) const {
        const auto all = losses();
        return std::find(all.begin(), all.end(), std::pair{type, ID}) != all.end();
    }
    void dgramDidLoseMessagesWithIDCountType(const uint32_t* IDs, uint64_t count, uint8_t type) override {
        {
            std::lock_guard guard(lock_);
            for (uint64_t i = 0; i < count; ++i) losses_.emplace_back(type, IDs[i]);
        }
        QVEventService::dgramDidLoseMessagesWithIDCountType(IDs, count, type);
    }

protected:
    void willSendWriteDataType(QVWriteData& data, uint8_t type) override {
        if (type == QVEventServiceEvents) {
            ++eventsSent;
            if (dropNextEvents.exchange(false)) data.setUnitTestDrop(true);
        } else {
            ++acksSent;
            if (dropNextAck.exchange(false)) data.setUnitTestDrop(true);
        }
    }

private:
    mutable std::mutex lock_;
    std::vector<std::pair<uint8_t, uint32_t>> losses_;
};

// Plays the peer by hand on channel 5: records every datagram, sends raw ones.
class RawEventPeer : public QVService {
public:
    struct Message {
        uint8_t type;
        std::vector<uint8_t> bytes;
    };
    void dgramDidReceiveMessagesType(QVReceivedMessages messages, uint8_t type) override {
        std::lock_guard guard(lock_);
        for (const auto& m : messages) received_.push_back({type, {m->bytes(), m->bytes() + m->length()}});
    }
    std::vector<Message> received() const {
        std::lock_guard guard(lock_);
        return received_;
    }
    // The values of the acks received so far.
    std::vector<uint32_t> acks() const {
        std::vector<uint32_t> out;
        for (const auto& m : received())
            if (m.type == QVEventServiceAck && m.bytes.size() == 4) {
                uint32_t v;
                std::memcpy(&v, m.bytes.data(), 4);
                out.push_back(v);
            }
        return out;
    }
    size_t count(uint8_t type) const {
        size_t n = 0;
        for (const auto& m : received()) n += m.type == type;
        return n;
    }
    bool send(const std::vector<uint8_t>& bytes, uint8_t type, uint32_t ID) {
        return dgramSendMessageTypeIDError(QVWriteData::writeDataWithData(bytes), type, ID);
    }
    const char* className() const override { return "RawEventPeer"; }

private:
    mutable std::mutex lock_;
    std::vector<Message> received_;
};

// Runs the main loop until everything posted to it so far has run.
inline bool flushMainQueue() {
    bool reached = false;
    Platform::RunLoop::main().post([&reached] { reached = true; });
    return runMainLoopUntil([&] { return reached; });
}

}  // namespace event_test
