#include "WireTestSupport.h"

#include <CorvexKit/QVWireServerSession.h>

#include <Platform/Base/Bundle.h>
#include <Platform/Base/UserDefaults.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>

using Platform::Plist::Dictionary;
using Bytes = QVFakeUsbMuxDaemon::Bytes;

namespace {

Bytes xmlBytes(const Platform::Plist::Value& value) {
    const auto xml = Platform::Plist::writeXML(value);
    return Bytes(xml->begin(), xml->end());
}

std::string payloadText(const Bytes& packet) {
    return std::string(packet.begin() + 16, packet.end());
}

std::optional<Dictionary> connectThroughDaemon(QVWire& wire, int64_t deviceID, uint16_t port) {
    const Dictionary arguments = QVWire::connectArgumentsWithDeviceIDPort(deviceID, port);
    if (!wire.sendCommandDictionary(QVWire::commandDictionaryWithActionArguments("Connect", &arguments)))
        return std::nullopt;
    return wire.receiveResponseDictionaryWithTimeout(4.0);
}

std::optional<int64_t> resultNumber(const std::optional<Dictionary>& reply) {
    if (!reply || !reply->contains("Number") || reply->at("MessageType") != Platform::Plist::Value("Result"))
        return std::nullopt;
    return reply->at("Number").int64Value();
}

// Sends text over a spliced wire and reads it back from the echo server behind it.
std::string echoThrough(QVWire& wire, const std::string& text) {
    auto socket = wire.socket();
    if (socket->sendLengthError(text.data(), text.size()) != static_cast<int64_t>(text.size())) return {};
    std::string back(text.size(), '\0');
    if (!socket->selectReadWithTimeoutError(5.0)) return {};
    if (socket->recvLengthFlagsUntilFullError(back.data(), back.size(), 0, true) != static_cast<int64_t>(back.size()))
        return {};
    return back;
}

}  // namespace

TEST(UsbmuxPacket, CreateLaysOutLittleEndianEnvelopeBeforePayload) {
    usbmux_packet* packet = usbmux_packet_create(1, 8, 0x01020304, "abc", 3);
    ASSERT_NE(packet, nullptr);
    const Bytes expected = {19, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 4, 3, 2, 1, 'a', 'b', 'c'};
    EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(packet), reinterpret_cast<uint8_t*>(packet) + 19), expected);
    EXPECT_EQ(usbmux_packet_payload(packet), reinterpret_cast<uint8_t*>(packet) + 16);
    // More than the payload's room is refused and nothing is written.
    EXPECT_FALSE(usbmux_packet_set_payload(packet, "wxyz", 4));
    EXPECT_EQ(std::memcmp(usbmux_packet_payload(packet), "abc", 3), 0);
    EXPECT_TRUE(usbmux_packet_set_payload(packet, "xy", 2));
    EXPECT_EQ(std::memcmp(usbmux_packet_payload(packet), "xyc", 3), 0);
    usbmux_packet_free(packet);
}

TEST(UsbmuxPacket, AllocZeroesAndRefusesLengthsBeyond32Bits) {
    usbmux_packet* packet = usbmux_packet_alloc(5);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->length, 21u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(packet);
    for (int i = 4; i < 21; ++i) EXPECT_EQ(bytes[i], 0) << i;
    usbmux_packet_free(packet);

    LogCapture log;
    // The largest payload whose length still fits would wrap with one byte more.
    EXPECT_EQ(usbmux_packet_alloc(size_t{UINT32_MAX} - 15), nullptr);
    EXPECT_EQ(logLinesContaining("payloadSize <= UINT32_MAX"), 1);
}

TEST(QVWirePortNumber, NetworkOrderReadAsUnsigned) {
    const struct {
        uint16_t port;
        uint16_t number;
    } cases[] = {{44556, 3246}, {45056, 176}, {200, 51200}, {1, 256}, {0x8000, 0x0080}, {0xFFFF, 0xFFFF}};
    for (const auto& c : cases) EXPECT_EQ(QVWirePortNumberForPort(c.port), c.number) << c.port;
}

TEST(QVWireServerPath, ProcessSettingThenUserDefaultsThenSystemPath) {
    EXPECT_STREQ(QVMagicWirePath(), "/var/run/usbmuxd");
    auto& defaults = Platform::UserDefaults::standard();
    defaults.removeObjectForKey(QVWireServerPathKey);
    QVWireSetServerPath(std::nullopt);
    EXPECT_EQ(QVWireServerPath(), "/var/run/usbmuxd");
    defaults.setObjectForKey(Platform::Plist::Value(""), QVWireServerPathKey);
    EXPECT_EQ(QVWireServerPath(), "/var/run/usbmuxd");
    defaults.setObjectForKey(Platform::Plist::Value("/run/mux/a"), QVWireServerPathKey);
    EXPECT_EQ(QVWireServerPath(), "/run/mux/a");
    QVWireSetServerPath("/run/mux/b");
    EXPECT_EQ(QVWireServerPath(), "/run/mux/b");
    QVWireSetServerPath(std::nullopt);
    defaults.removeObjectForKey(QVWireServerPathKey);
    EXPECT_EQ(QVWireServerPath(), "/var/run/usbmuxd");
}

TEST(QVWireCommand, NamesTheProgramAndVersionFromTheMainBundle) {
    TempFolder bundles;
    const struct {
        const char* info;  // Info.plist, or nullptr for a bundle without one
        const char* progName;
        const char* version;
    } cases[] = {
        {nullptr, "QVWire", "1"},
        {"<plist><dict><key>CFBundleName</key><string>Nexel View</string>"
         "<key>CFBundleVersion</key><string>2.5.1</string></dict></plist>",
         "Nexel View", "2.5.1"},
        {"<plist><dict><key>CFBundleVersion</key><integer>7</integer></dict></plist>", "QVWire", "7"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "b" + std::to_string(n++) + ".bundle";
        bundles.write(name + "/Resources/.keep", "");
        if (c.info) bundles.write(name + "/Info.plist", c.info);
        Platform::Bundle::setMainBundlePathForTesting(bundles.path() / name);
        const Dictionary arguments = {{"DeviceID", 3}};
        const Dictionary command = QVWire::commandDictionaryWithActionArguments("Connect", &arguments);
        EXPECT_EQ(command, (Dictionary{{"MessageType", "Connect"},
                                       {"ProgName", c.progName},
                                       {"ClientVersionString", c.version},
                                       {"DeviceID", 3}}))
            << name;
    }
    Platform::Bundle::setMainBundlePathForTesting({});
}

TEST_F(WireTest, ConnectEnvelopeIsByteExactWithPortInNetworkOrder) {
    const struct {
        uint16_t port;
        const char* number;
    } cases[] = {{44556, "<integer>3246</integer>"}, {45056, "<integer>176</integer>"}, {200, "<integer>51200</integer>"}};
    for (const auto& c : cases) {
        QVWire wire;
        ASSERT_NE(wire.socket(), nullptr);
        // No such device: the daemon refuses, after recording the command.
        EXPECT_EQ(resultNumber(connectThroughDaemon(wire, 9, c.port)), 1);
        const Bytes sent = daemon.receivedPackets().back().bytes;
        const Bytes payload = xmlBytes(Dictionary{{"MessageType", "Connect"},
                                                  {"ProgName", "QVWire"},
                                                  {"ClientVersionString", "1"},
                                                  {"DeviceID", 9},
                                                  {"PortNumber", QVWirePortNumberForPort(c.port)}});
        EXPECT_EQ(sent, QVFakeUsbMuxDaemon::envelope(static_cast<uint32_t>(16 + payload.size()), 1, 8, 0, payload));
        EXPECT_NE(payloadText(sent).find(c.number), std::string::npos) << payloadText(sent);
    }
}

TEST_F(WireTest, ConnectSplicesTheWireToTheDevicePort) {
    LoopbackEchoServer echo;
    daemon.attachDevice(5, {}, {{44556, echo.port()}});
    QVWire wire;
    EXPECT_EQ(resultNumber(connectThroughDaemon(wire, 5, 44556)), 0);
    EXPECT_EQ(echoThrough(wire, "through the cable"), "through the cable");
}

TEST_F(WireTest, RefusedConnectSucceedsOnTheNextAttempt) {
    LoopbackEchoServer echo;
    daemon.attachDevice(5, {}, {{44556, echo.port()}});
    daemon.answerNextConnectWith(1);
    {
        QVWire refused;
        EXPECT_EQ(resultNumber(connectThroughDaemon(refused, 5, 44556)), 1);
    }
    QVWire wire;
    EXPECT_EQ(resultNumber(connectThroughDaemon(wire, 5, 44556)), 0);
    EXPECT_EQ(echoThrough(wire, "second try"), "second try");
}

TEST_F(WireTest, MalformedRepliesAreRefused) {
    const Bytes plist = xmlBytes(Dictionary{{"MessageType", "Result"}, {"Number", 0}});
    const auto sized = [](uint32_t protocol, uint32_t type, const Bytes& payload) {
        return QVFakeUsbMuxDaemon::envelope(static_cast<uint32_t>(16 + payload.size()), protocol, type, 0, payload);
    };
    const struct {
        const char* name;
        Bytes reply;
        bool closeAfter;
    } cases[] = {
        {"length zero", QVFakeUsbMuxDaemon::envelope(0, 1, 8, 0, {}), false},
        {"length below header", QVFakeUsbMuxDaemon::envelope(15, 1, 8, 0, plist), false},
        {"length near 4 GiB", QVFakeUsbMuxDaemon::envelope(0xFFFFFFF0u, 1, 8, 0, plist), false},
        {"length above cap", QVFakeUsbMuxDaemon::envelope(QVWire::maxReplyLength + 1, 1, 8, 0, plist), false},
        {"protocol 0", sized(0, 8, plist), false},
        {"type 7", sized(1, 7, plist), false},
        {"empty payload", sized(1, 8, {}), false},
        {"not a property list", sized(1, 8, Bytes{'n', 'o', 'p', 'e'}), false},
        {"array, not dictionary", sized(1, 8, xmlBytes(Platform::Plist::Array{1, 2})), false},
        {"payload cut short", QVFakeUsbMuxDaemon::envelope(200, 1, 8, 0, plist), true},
        {"header cut short", Bytes{40, 0, 0, 0, 1, 0}, true},
    };
    for (const auto& c : cases) {
        daemon.replaceNextReplyWith(c.reply, c.closeAfter);
        QVWire wire;
        ASSERT_TRUE(wire.sendCommandDictionary(QVWire::commandDictionaryWithActionArguments("Listen")));
        EXPECT_EQ(wire.receiveResponseDictionaryWithTimeout(2.0), std::nullopt) << c.name;
    }
}

TEST_F(WireTest, RefusedReplyOfSaneLengthKeepsTheStreamInStep) {
    const Bytes plist = xmlBytes(Dictionary{{"MessageType", "Result"}, {"Number", 4}});
    struct Case {
        const char* name;
        Bytes bad;
        bool nextReadable;
    };
    const Case cases[] = {
        {"protocol 2", QVFakeUsbMuxDaemon::envelope(static_cast<uint32_t>(16 + plist.size()), 2, 8, 0, plist), true},
        // A length outside the format loses the frame: nothing more is taken from the stream.
        {"length 8", QVFakeUsbMuxDaemon::envelope(8, 1, 8, 0, plist), false},
    };
    for (const Case& c : cases) {
        Bytes reply = c.bad;
        const Bytes good = QVFakeUsbMuxDaemon::result(0);
        reply.insert(reply.end(), good.begin(), good.end());
        daemon.replaceNextReplyWith(reply);
        QVWire wire;
        ASSERT_TRUE(wire.sendCommandDictionary(QVWire::commandDictionaryWithActionArguments("Listen")));
        EXPECT_EQ(wire.receiveResponseDictionaryWithTimeout(2.0), std::nullopt) << c.name;
        const auto next = wire.receiveResponseDictionaryWithTimeout(2.0);
        EXPECT_EQ(resultNumber(next).has_value(), c.nextReadable) << c.name;
        if (c.nextReadable) {
            EXPECT_EQ(resultNumber(next), 0) << c.name;
        }
    }
}

TEST_F(WireTest, RepliesTheDaemonRepeatsAreLoggedAtAThrottledRate) {
    ScopedFreshLogWindow window;
    LogCapture log;
    const Bytes plist = xmlBytes(Dictionary{{"MessageType", "Result"}, {"Number", 0}});
    for (int i = 0; i < 20; ++i) {
        daemon.replaceNextReplyWith(QVFakeUsbMuxDaemon::envelope(static_cast<uint32_t>(16 + plist.size()), 3, 8, 0, plist));
        QVWire wire;
        ASSERT_TRUE(wire.sendCommandDictionary(QVWire::commandDictionaryWithActionArguments("Listen")));
        ASSERT_EQ(wire.receiveResponseDictionaryWithTimeout(2.0), std::nullopt);
    }
    // The clock stands still: one window's burst gets through, the rest is counted.
    EXPECT_EQ(log.count("packet->protocol is 3"), 5);
}

TEST_F(WireTest, ConnectReplyCutShortEndsAtItsDeadlineOrWhenItsSocketIsShutDown) {
    // A hung daemon: the first bytes of the reply, then silence with the connection left open.
    const struct {
        const char* name;
        size_t bytes;
        bool shutDown;  // else the clock passes the reply's deadline
        const char* line;
    } cases[] = {
        {"half the header, deadline", 8, false, "header recv err: "},
        {"half the header, shut down", 8, true, "header recv err: "},
        {"header without payload, deadline", 20, false, "payload recv err: "},
        {"nothing, deadline", 0, false, nullptr},
    };
    ScopedFreshLogWindow window;  // lines are counted
    auto* clock = dynamic_cast<Platform::VirtualClock*>(Platform::Clock::shared().get());
    ASSERT_NE(clock, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QVCrashReporterLogClear();
        daemon.cutConnectRepliesAfter(c.bytes);
        std::mutex lock;
        std::shared_ptr<QVSocket> opened;
        std::atomic<bool> done{false};
        std::shared_ptr<QVSocket> result;
        QVError error;
        const auto sent = daemon.receivedPackets().size();
        std::thread caller([&] {
            result = QVWireServerSession::wireConnectedToDeviceIDPortError(
                5, 44556, &error, {}, [&](const std::shared_ptr<QVSocket>& socket) {
                    std::lock_guard guard(lock);
                    opened = socket;
                });
            done.store(true);
        });
        EXPECT_TRUE(waitUntil([&] { return daemon.receivedPackets().size() > sent; }));
        const bool ended = waitUntil([&] {
            if (c.shutDown) {
                std::lock_guard guard(lock);
                if (opened) opened->shutdown();
            } else {
                clock->advance(std::chrono::milliseconds(500));
            }
            return done.load();
        });
        EXPECT_TRUE(ended) << "the receive is still blocked";
        if (!ended) daemon.stop();  // lets it go, so the test can end
        caller.join();
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(error.domain, "");
        if (c.line) {
            EXPECT_EQ(logLinesContaining(c.line), 1);
        }
        EXPECT_EQ(logLinesContaining("response is nil"), 1);
        EXPECT_TRUE(waitUntil([&] { return daemon.openConnectionCount() == 0; })) << "the daemon connection stays open";
        ASSERT_TRUE(daemon.start());
    }
    daemon.cutConnectRepliesAfter(std::nullopt);
}

TEST(QVWireUnreachable, WireWithoutDaemonFailsItsSendsAndReceives) {
    TempFolder folder;
    QVWireSetServerPath((folder.path() / "absent").string());
    ScopedFreshLogWindow window;
    LogCapture log;
    QVWire wire;
    EXPECT_EQ(wire.socket(), nullptr);
    EXPECT_EQ(logLinesContaining("connect() failed err:"), 1);
    EXPECT_FALSE(wire.sendCommandDictionary(QVWire::commandDictionaryWithActionArguments("Listen")));
    EXPECT_EQ(logLinesContaining("Send data packet failed with err: "), 1);
    EXPECT_EQ(wire.receiveResponseDictionaryWithTimeout(0.1), std::nullopt);
    QVWireSetServerPath(std::nullopt);
}
