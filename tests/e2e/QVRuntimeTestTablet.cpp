// A tablet of the end-to-end tests: the connectivity library's client role in a process of its
// own, with its own runtime tree (the edition of its main bundle) kept in step by a client-role
// runtime service on channel 3, and the video client on channel 6 (TabletVideoClient).
//
//     QVRuntimeTestTablet <port>
//
// Connects to the Mac on 127.0.0.1:<port> (again, after a short pause, when an attempt ends before
// connecting) and reads one JSON command per line on standard input;
// each command answers with one JSON line on standard output ({"ok": true, …} or {"ok": false,
// "error": "…"}). Events are lines too: {"event": "connected"} and {"event": "disconnected"}.
// Data transfer and icons: QVRuntimeTestTablet+Periphery.h. Runtime tree and raw messages:
//   {"cmd": "set", "path": "video.computeMode", "value": 3}   a property's property-list value
//   {"cmd": "set", "path": "user.name", "nil": true}           the property set to nil
//   {"cmd": "get", "path": "video.computeMode"}               → {"ok": true, "value": …}
//   {"cmd": "dump"}                                           → {"ok": true, "tree": …}
//   {"cmd": "raw", "channel": 3, "type": 2, "plist": {…}}     a compressed list, as services send
//   {"cmd": "raw", "channel": 3, "type": 2, "hex": "0a0b"}    any bytes
//   {"cmd": "runtime-status"}   → handled and sent (channel-3 messages so far) and outOfSync (the
//                               "peer states are not in sync" lines among the latest logged)
// Video (channel 6):
//   {"cmd": "video-init", "size": "{320, 200}", "scale": 1, "colorGamut": 0}   client init (type 0)
//   {"cmd": "video-start"}                                    start (type 2); the first frame is
//                                                             counted from here
//   {"cmd": "video-resize", "size": "{160, 100}", "scale": 1} resize (type 3)
//   {"cmd": "video-status"}   → handshakes, refusedHandshakes, size, scale, width, height (pixels),
//                               columns, rows, tiles, rejectedTiles, frames, firstFrameTiles
//                               (distinct tiles up to the first end of frame after the last
//                               video-start, -1 before it), frameTimesMs (last 64 frame ends, ms
//                               since the client was made)
//   {"cmd": "video-states"}   → columns, rows and, per tile (row-major): states (the quality
//                               state it last arrived in, -1 never), worstStates (the highest
//                               state) and arrivals (how often it came) since the last start
//   {"cmd": "video-snapshot", "path": "/abs/x.ppm"}   writes the picture (binary PPM; path
//                               optional) → digest (FNV-1a of the BGRA picture)
//   {"cmd": "video-psnr", "reference": "/abs/ref.ppm"} → psnr (dB; 99 when equal) against a
//                               binary PPM of the picture's size
// Events (channel 5): see QVRuntimeTestTablet+Events.h ("events", "raw" with "lane": "dgram",
// "events-stream", "events-status"; records from the Mac arrive as {"event": "input", "hex": …}).
//   {"cmd": "states"} and the state-sync events of channel 9: QVRuntimeTestTablet+State.h
// Standard input closing ends the process. New commands join the table in main().
#include "QVRuntimeTestTablet+Events.h"
#include "QVRuntimeTestTablet+Periphery.h"
#include "QVRuntimeTestTablet+State.h"
#include "TabletHex.h"

#include <QVTestSupport/QVTestNetClientInterface.h>
#include <QVTestSupport/TabletVideoClient.h>

#include <CorvexFoundation/QVCrashReporterLog.h>
#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVJSON.h>
#include <CorvexKit/QVService.h>
#include <CorvexKit/QVWriteData.h>
#include <RuntimeSystem_v2/QVRuntimeService.h>
#include <RuntimeSystem_v2/XRGlobal.h>

#include <Platform/Base/RunLoop.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

namespace {

void say(const Value& line) {
    auto text = QVJSONTextFromValue(line);
    std::printf("%s\n", text ? text->c_str() : "{\"ok\":false,\"error\":\"unprintable\"}");
    std::fflush(stdout);
}

void fail(const std::string& error) {
    say(Value(Dictionary{{"ok", Value(false)}, {"error", Value(error)}}));
}

[[noreturn]] void leave() {
    std::fflush(stdout);
    std::_Exit(0);
}

// Data and dates have no JSON form: they are shown as their description.
Value printable(const Value& value) {
    if (const auto* dictionary = value.dictionary()) {
        Dictionary out;
        for (const auto& [key, inner] : *dictionary) out.emplace(key, printable(inner));
        return Value(std::move(out));
    }
    if (const auto* array = value.array()) {
        Platform::Plist::Array out;
        for (const auto& inner : *array) out.push_back(printable(inner));
        return Value(std::move(out));
    }
    if (value.isData() || value.isDate() || value.isUID()) return Value(value.description());
    return value;
}

std::shared_ptr<QVRuntimeObject> objectAtPath(const QVRuntimeSystem& root, const std::string& path) {
    std::shared_ptr<QVRuntimeObject> object;
    const QVRuntimeSystem* system = &root;
    size_t start = 0;
    while (system) {
        const size_t dot = path.find('.', start);
        object = system->objectForIdentifier(path.substr(start, dot == std::string::npos ? dot : dot - start));
        if (!object || dot == std::string::npos) return object;
        system = dynamic_cast<const QVRuntimeSystem*>(object.get());
        start = dot + 1;
    }
    return nullptr;
}

class TabletDelegate : public QVHostDelegate {
public:
    void hostDidConnect(QVHost&) override {
        connected = true;
        say(Value(Dictionary{{"event", Value("connected")}}));
    }
    void hostDidDisconnect(QVHost&) override {
        say(Value(Dictionary{{"event", Value("disconnected")}}));
        leave();
    }
    // Main run loop only.
    bool connected = false;
};

// The pause before the next connection attempt when one ended before connecting (a Mac refuses
// questions from the address for a while after one ended unanswered: no need to hurry).
constexpr auto kRetryPause = std::chrono::seconds(1);

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <port>\n", argv[0]);
        return 2;
    }
    const long port = std::strtol(argv[1], nullptr, 10);
    if (port <= 0 || port > 65535) return 2;

    auto& loop = Platform::RunLoop::main();
    auto tree = XRGlobal::globalSystem();
    auto delegate = std::make_shared<TabletDelegate>();
    // Like a real tablet, an attempt that ended before connecting (the Mac drops connections while
    // it starts, e.g. on its first look at the network) is followed by another.
    std::function<void()> attempt;
    auto interface = std::make_shared<QVTestNetClientInterface>([&loop, &attempt] {
        loop.postAfter(kRetryPause, [&attempt] { attempt(); });
    });
    auto host = QVHost::hostWithInterfacesRole({interface}, QVPeerRoleClient);
    host->setDelegate(delegate);
    attempt = [&interface, &delegate, port] {
        if (delegate->connected || interface->numberOfSessions() > 0) return;
        if (!interface->connectToPort(static_cast<uint16_t>(port))) {
            fail("cannot connect");
            leave();
        }
    };
    auto runtime = QVRuntimeService::clientServiceWithChannelSystem(host->channelForNumber(3), tree);
    auto video = QVService::clientServiceWithChannel<TabletVideoClient>(host->channelForNumber(6));
    TabletEventClient events(host->channelForNumber(5), [&host](uint8_t n) { return host->channelForNumber(n); }, say);
    RuntimeTestTabletStates states(host->channelForNumber(9), say);
    TabletPeriphery periphery(*host, say);

    using Command = std::function<void(const Value&)>;
    const std::map<std::string, Command> commands = {
        {"set",
         [&](const Value& c) {
             const auto* path = c.find("path");
             const auto* value = c.find("value");
             const auto* nil = c.find("nil");
             const bool toNil = nil && nil->boolValue().value_or(false);
             auto property = path && path->string() ? std::dynamic_pointer_cast<QVRuntimeProperty>(
                                                          objectAtPath(*tree, *path->string()))
                                                    : nullptr;
             if (!property || (!value && !toNil)) return fail("no such property");
             property->setPlistValue(toNil ? QVPlistValue() : QVPlistValue(*value));
             say(Value(Dictionary{{"ok", Value(true)}}));
         }},
        {"get",
         [&](const Value& c) {
             const auto* path = c.find("path");
             auto object = path && path->string() ? objectAtPath(*tree, *path->string()) : nullptr;
             if (!object) return fail("no such object");
             auto value = object->plistValue();
             say(Value(Dictionary{{"ok", Value(true)}, {"value", value ? printable(*value) : Value("nil")}}));
         }},
        {"dump", [&](const Value&) {
             say(Value(Dictionary{{"ok", Value(true)}, {"tree", printable(*tree->plistValue())}}));
         }},
        {"raw",
         [&](const Value& c) {
             const auto* channel = c.find("channel");
             const auto* type = c.find("type");
             const int64_t number = channel ? channel->int64Value().value_or(-1) : -1;
             const int64_t messageType = type ? type->int64Value().value_or(-1) : -1;
             auto target = number > 0 && number < 15 ? host->channelForNumber(uint8_t(number)) : nullptr;
             if (!target || messageType < 0 || messageType > 255) return fail("bad channel or type");
             std::shared_ptr<QVWriteData> data;
             if (const auto* plist = c.find("plist")) data = QVWriteData::writeDataWithPropertyList(*plist);
             else if (const auto* hex = c.find("hex"); hex && hex->string()) {
                 const auto bytes = bytesFromHex(*hex->string());
                 if (!bytes) return fail("bad hex");
                 data = QVWriteData::writeDataWithData(*bytes);
             }
             if (!data || !target->streamSendMessageTypeError(data, uint8_t(messageType))) return fail("not sent");
             say(Value(Dictionary{{"ok", Value(true)}}));
         }},
        {"runtime-status",
         [&](const Value&) {
             int64_t outOfSync = 0;
             for (const auto& line : QVCrashReporterLogLines())
                 outOfSync += line.find("peer states are not in sync") != std::string::npos;
             say(Value(Dictionary{{"ok", Value(true)},
                                  {"handled", Value(int64_t(runtime->handledMessageCount()))},
                                  {"sent", Value(int64_t(runtime->sentMessageCount()))},
                                  {"outOfSync", Value(outOfSync)}}));
         }},
    };

    std::thread([&loop, &commands, &video, &events, &states, &periphery] {
        std::string line;
        while (std::getline(std::cin, line)) {
            loop.post([&commands, &video, &events, &states, &periphery, line] {
                auto command = QVValueFromJSONText(std::span<const uint8_t>(
                    reinterpret_cast<const uint8_t*>(line.data()), line.size()));
                const auto* name = command ? command->find("cmd") : nullptr;
                Value answer;
                if (name && name->string() && video->handleCommand(*name->string(), *command, &answer))
                    return say(answer);
                if (name && name->string() && events.handleCommand(*name->string(), *command, &answer))
                    return say(answer);
                if (name && name->string() && states.handleCommand(*name->string(), *command, &answer)) return say(answer);
                if (name && name->string() && periphery.handleCommand(*name->string(), *command, &answer))
                    return say(answer);
                auto it = name && name->string() ? commands.find(*name->string()) : commands.end();
                if (it == commands.end()) return fail("unknown command");
                it->second(*command);
            });
        }
        leave();
    }).detach();

    interface->setEnabled(true);
    attempt();
    loop.run();
    leave();
}
