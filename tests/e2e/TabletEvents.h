#pragma once
// Event records for the runtime tablet: its "events" command, and the first record that proves the
// session's datagram path is up.
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TabletProcess.h>

#include <CorvexFoundation/QVStringUtils.h>
#include <Event/QVEventService.h>
#include <Event/QVEventStruct.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tablet_events {

inline std::string hexOf(const void* bytes, size_t length) {
    return CorvexFoundation::hexString({static_cast<const uint8_t*>(bytes), length});
}

inline std::string hexOf(const QVEventStruct& e) { return hexOf(&e, sizeof e); }

// The tablet sends the records as one events message; with drop it leaves that datagram out.
inline std::string eventsCommand(const std::vector<QVEventStruct>& records, bool drop = false) {
    std::string line = R"({"cmd":"events","drop":)" + std::string(drop ? "true" : "false") + R"(,"events":[)";
    for (size_t i = 0; i < records.size(); ++i)
        line += (i ? "," : "") + std::string(R"({"hex":")") + hexOf(records[i]) + "\"}";
    return line + "]}";
}

// Every type the render units take: 1 to 50.
inline std::vector<uint8_t> unitEventTypes() {
    std::vector<uint8_t> types;
    for (int t = 1; t <= 50; ++t) types.push_back(uint8_t(t));
    return types;
}

// The tablet reports "connected" for its host; its event service connects after that, on its
// pulse thread, and refuses events until then: true once it has.
inline bool eventServiceConnected(TabletProcess& tablet) {
    return runMainLoopUntil([&] {
        const auto status = tablet.askValue(R"({"cmd":"events-status"})");
        const auto* connected = status ? status->find("connected") : nullptr;
        return connected && connected->boolValue().value_or(false);
    });
}

// True once the tablet's event service took the records (answered "ok": true): it refuses them
// until it has connected, which it does after the tablet reports its host connected.
inline bool sendEvents(TabletProcess& tablet, const std::vector<QVEventStruct>& records, bool drop = false) {
    return tabletAnswerIsOk(tablet.askValue(eventsCommand(records, drop)));
}

// A datagram the tablet sends before the session's datagram path is up is lost, and only a later
// send repairs it: one pen record is sent again until the Mac's service has taken it. Call it
// before anything renders the service's events.
inline bool datagramsArrive(TabletProcess& tablet, const QVEventService& service) {
    using namespace std::chrono_literals;
    for (int attempt = 0; attempt < 5; ++attempt) {
        QVEventStruct warmUp{};
        warmUp.header.type = 2;
        if (!tablet.ask(eventsCommand({warmUp}))) return false;
        if (runMainLoopUntil([&] { return service.dstStreamAck() > 0; }, 2s)) return true;
    }
    return false;
}

}  // namespace tablet_events
