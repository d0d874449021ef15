#include "QVRuntimeTestTablet+Events.h"

#include "TabletHex.h"

#include <CorvexFoundation/QVStringUtils.h>
#include <CorvexKit/QVService.h>
#include <CorvexKit/QVWriteData.h>
#include <Event/QVEventService.h>
#include <Platform/Base/RunLoop.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

namespace {

double number(const Value& object, const char* key, double fallback = 0) {
    const Value* v = object.find(key);
    if (!v) return fallback;
    if (auto d = v->doubleValue()) return *d;
    if (auto i = v->int64Value()) return double(*i);
    return fallback;
}

}  // namespace

// Counts re-sent events datagrams (those not sent from inside sendNew) and can have the next new
// one dropped by the transmitter.
class TabletEventService : public QVEventService {
public:
    bool sendNew(QVEventStruct* events, uint32_t count, bool drop) {
        sendingNew() = true;
        dropNext_ = drop;
        const bool sent = sendEventsCount(events, count);
        dropNext_ = false;
        sendingNew() = false;
        return sent;
    }
    std::atomic<int64_t> resends{0};
    const char* className() const override { return "TabletEventService"; }

protected:
    void willSendWriteDataType(QVWriteData& data, uint8_t type) override {
        if (type != QVEventServiceEvents) return;
        if (!sendingNew()) ++resends;
        else if (dropNext_) data.setUnitTestDrop(true);
    }

private:
    static bool& sendingNew() {
        thread_local bool flag = false;
        return flag;
    }
    bool dropNext_ = false;  // main thread, inside sendNew
};

struct TabletEventClient::State : QVEventServiceObserver {
    Say say;
    std::function<std::shared_ptr<QVChannel>(uint8_t)> channels;
    std::shared_ptr<TabletEventService> service;
    int64_t acked = 0;
    int64_t lastAck = 0;
    std::shared_ptr<Platform::Timer> streamTimer;
    int64_t streamLeft = 0;
    int64_t streamSent = 0;

    bool respondsToSelector(QVEventServiceSelector s) const override {
        return s == QVEventServiceSelector::didReceiveEvent || s == QVEventServiceSelector::didDeliverEvent;
    }
    void eventServiceDidReceiveEvent(QVEventService&, const QVEventStruct* e) override {
        const auto* bytes = reinterpret_cast<const uint8_t*>(e);
        say(Value(Dictionary{{"event", Value("input")},
                             {"hex", Value(CorvexFoundation::hexString({bytes, sizeof(QVEventStruct)}))}}));
    }
    void eventServiceDidDeliverEvent(QVEventService&, const QVEventStruct* e) override {
        ++acked;
        lastAck = int64_t(e->header.sequenceIndex) + 1;
    }
};

TabletEventClient::TabletEventClient(std::shared_ptr<QVChannel> eventChannel,
                                     std::function<std::shared_ptr<QVChannel>(uint8_t)> channels, Say say)
    : state_(std::make_shared<State>()) {
    state_->say = std::move(say);
    state_->channels = std::move(channels);
    state_->service = QVService::clientServiceWithChannel<TabletEventService>(std::move(eventChannel));
    const std::vector<uint8_t> types = QVEventTypesBelow255();
    state_->service->addObserverForIncomingEventTypesCount(state_, types.data(), uint32_t(types.size()));
    state_->service->addObserverForOutgoingEventTypesCount(state_, types.data(), uint32_t(types.size()));
}

TabletEventClient::~TabletEventClient() {
    if (state_->streamTimer) state_->streamTimer->invalidate();
}

bool TabletEventClient::handleCommand(const std::string& name, const Value& c, Value* answer) {
    auto fail = [answer](const std::string& error) {
        *answer = Value(Dictionary{{"ok", Value(false)}, {"error", Value(error)}});
        return true;
    };
    State& s = *state_;
    if (name == "events") {
        const Value* list = c.find("events");
        if (!list || !list->array() || list->array()->empty()) return fail("no events");
        std::vector<QVEventStruct> records;
        for (const Value& item : *list->array()) {
            QVEventStruct e{};
            if (const Value* hex = item.find("hex"); hex && hex->string()) {
                const auto bytes = bytesFromHex(*hex->string());
                if (!bytes || bytes->size() != sizeof e) return fail("bad hex record");
                std::memcpy(&e, bytes->data(), sizeof e);
            } else {
                e.header.type = uint8_t(number(item, "type", 2));
                e.payload.point = {float(number(item, "x")), float(number(item, "y"))};
                e.info.pen.pressure = float(number(item, "pressure"));
                e.info.pen.tilt = {float(number(item, "tiltX")), float(number(item, "tiltY"))};
                e.info.pen.clickCount = uint8_t(number(item, "clickCount", 1));
            }
            records.push_back(e);
        }
        const Value* drop = c.find("drop");
        if (!s.service->sendNew(records.data(), uint32_t(records.size()), drop && drop->boolValue().value_or(false)))
            return fail("not sent");
        Platform::Plist::Array numbers;
        for (const auto& e : records) numbers.push_back(Value(int64_t(e.header.sequenceIndex)));
        *answer = Value(Dictionary{{"ok", Value(true)}, {"sequence", Value(std::move(numbers))}});
        return true;
    }
    if (name == "raw") {
        const Value* lane = c.find("lane");
        if (!lane || !lane->string() || *lane->string() != "dgram") return false;
        const int64_t channel = int64_t(number(c, "channel", -1));
        const int64_t type = int64_t(number(c, "type", -1));
        const double ID = number(c, "id", 0);
        const Value* hex = c.find("hex");
        auto target = channel > 0 && channel < 15 ? s.channels(uint8_t(channel)) : nullptr;
        if (!target || type < 0 || type > 255 || !(ID >= 0 && ID <= 4294967295.0)) return fail("bad channel, type or id");
        const auto bytes = hex && hex->string() ? bytesFromHex(*hex->string()) : std::nullopt;
        if (!bytes) return fail("bad hex");
        if (!target->dgramSendMessageTypeIDError(QVWriteData::writeDataWithData(*bytes), uint8_t(type), uint32_t(ID)))
            return fail("not sent");
        *answer = Value(Dictionary{{"ok", Value(true)}});
        return true;
    }
    if (name == "events-stream") {
        const double hz = number(c, "hz", 240);
        const int64_t count = int64_t(number(c, "count", 0));
        const uint8_t type = uint8_t(number(c, "type", 2));
        if (!(hz > 0 && hz <= 10000) || count <= 0 || count > 10'000'000) return fail("bad hz or count");
        if (s.streamTimer) s.streamTimer->invalidate();
        s.streamLeft = count;
        s.streamSent = 0;
        std::weak_ptr<State> weak = state_;
        s.streamTimer = Platform::RunLoop::main().scheduleTimer(
            std::chrono::nanoseconds(int64_t(1e9 / hz)), true, [weak, type](Platform::Timer& timer) {
                auto state = weak.lock();
                if (!state) return timer.invalidate();
                QVEventStruct e{};
                e.header.type = type;
                const double t = double(state->streamSent) / 100;
                e.payload.point = {float(std::sin(t) * 0.8), float(std::cos(t) * 0.8)};
                e.info.pen.pressure = 0.5f;
                e.info.pen.clickCount = 1;
                state->service->sendNew(&e, 1, false);
                ++state->streamSent;
                if (--state->streamLeft > 0) return;
                timer.invalidate();
                state->say(Value(Dictionary{{"event", Value("events-stream-done")}, {"count", Value(state->streamSent)}}));
            });
        *answer = Value(Dictionary{{"ok", Value(true)}});
        return true;
    }
    if (name == "events-status") {
        *answer = Value(Dictionary{{"ok", Value(true)},
                                   {"acked", Value(s.acked)},
                                   {"resends", Value(s.service->resends.load())},
                                   {"lastAck", Value(s.lastAck)},
                                   {"connected", Value(s.service->srcStream() != nullptr)}});
        return true;
    }
    return false;
}
