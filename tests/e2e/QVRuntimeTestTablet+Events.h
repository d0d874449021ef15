#pragma once
// The runtime test tablet's channel-5 side: a client-role event service whose commands send
// records to the Mac, and whose incoming records are written as {"event": "input", "hex": …}.
//
//   {"cmd": "events", "events": [{"type": 2, "x": 0.1, "y": -0.2, "pressure": 0.5, "tiltX": 0,
//     "tiltY": 0, "clickCount": 1}, {"hex": "…80 hex digits…"}], "drop": false}
//       sends them with one send; "drop": true marks that datagram for the transmitter to drop
//       → {"ok": true, "sequence": [numbers stamped]}
//   {"cmd": "raw", "lane": "dgram", "channel": 5, "type": 2, "hex": "…", "id": 7}
//       hand-made datagram with that message ID
//   {"cmd": "events-stream", "hz": 240, "count": 2400, "type": 2}
//       paced pen records on the main loop → {"ok": true}, then {"event": "events-stream-done",
//       "count": n} after the last
//   {"cmd": "events-status"} → acked (events the Mac acknowledged), resends (events datagrams
//       sent again), lastAck, connected (the event service has its streams: "events" can send)
#include <CorvexKit/QVChannel.h>
#include <Platform/PropertyList/PlistValue.h>

#include <functional>
#include <memory>
#include <string>

class TabletEventClient {
public:
    using Say = std::function<void(const Platform::Plist::Value&)>;
    // The service on channel 5 of the tablet's host (channel may be any of its channels: the
    // raw command finds its target through the host).
    TabletEventClient(std::shared_ptr<QVChannel> eventChannel, std::function<std::shared_ptr<QVChannel>(uint8_t)> channels,
                      Say say);
    ~TabletEventClient();
    TabletEventClient(const TabletEventClient&) = delete;
    TabletEventClient& operator=(const TabletEventClient&) = delete;

    // Handles the command when it is one of the above (answer set); false otherwise.
    bool handleCommand(const std::string& name, const Platform::Plist::Value& command, Platform::Plist::Value* answer);

private:
    struct State;
    std::shared_ptr<State> state_;
};
