// A tablet for end-to-end tests: the connectivity library's client role in a process of its own
// (the library keeps process-wide state: delivery lock, identity, access control, pulse thread).
//
//     QVTestTablet <port>
//
// Connects to the Mac listening on 127.0.0.1:<port>, echoes every stream and datagram message
// of channel 5 back with its type, and writes one line per event on standard output:
// "connecting" (the network connection is being made), "connected", "paired-secret" (a secret
// for the Mac is stored; the secret itself is never written), "denied", "disconnected", "ended" (the connection attempt ended without a session).
// It exits after "disconnected" or "ended", or when standard input closes (dropping the link
// as a tablet that goes away does).
// With QV_TEST_TABLET_USB_PORT_FILE in the environment it is reached over USB instead: it
// listens on its main USB port, writes that port to the file and waits for the Mac to come
// through the multiplexing daemon (the port argument is then not used).
// With QV_TEST_TABLET_STRANGER in the environment it plays a stranger instead (a tablet that holds
// no secret for the Mac), writing "stranger" once under way:
//   "hold <n>"  opens n connections at once, each going as far as the pairing question;
//   "ask"       one connection at a time, each asking to pair, the next as soon as one ends.
#include <QVTestSupport/QVTestNetClientInterface.h>
#include <QVTestSupport/QVTestWireClientInterface.h>

#include <CorvexKit/QVAccessControl.h>
#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVService.h>
#include <CorvexKit/QVWriteData.h>

#include <Platform/Base/RunLoop.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

[[noreturn]] void leave() {
    std::fflush(stdout);
    std::_Exit(0);
}

class EchoService : public QVService {
public:
    void streamDidReceiveMessagesType(QVReceivedMessages messages, uint8_t type) override {
        for (const auto& message : messages)
            streamSendMessageTypeError(QVWriteData::writeDataWithBytesLength(message->bytes(), message->length()), type);
    }
    void dgramDidReceiveMessagesType(QVReceivedMessages messages, uint8_t type) override {
        for (const auto& message : messages)
            dgramSendMessageTypeIDError(QVWriteData::writeDataWithBytesLength(message->bytes(), message->length()),
                                        type, 0);
    }
    const char* className() const override { return "EchoService"; }
};

// Takes the datagrams the Mac sends to be lost (those that get through are expected).
class SinkService : public QVService {
public:
    void dgramDidReceiveMessagesType(QVReceivedMessages, uint8_t) override {}
    const char* className() const override { return "SinkService"; }
};

class TabletDelegate : public QVHostDelegate {
public:
    void hostDidConnect(QVHost&) override {
        say("connected");
        if (QVAccessControl::sharedAccessControl().remoteHostSecret()) say("paired-secret");
    }
    void hostDidDisconnect(QVHost&) override {
        say("disconnected");
        leave();
    }
    void hostRemoteHostDeniedPairingOnInterface(QVHost&, const std::shared_ptr<QVRemoteHost>&, QVInterface&) override {
        say("denied");
    }
};

// Connections from a tablet without a secret: every one ends in the pairing step, at the Mac's
// word. "ask" reopens at once when one ends.
[[noreturn]] void runStranger(const std::string& mode, uint16_t port) {
    auto interface = std::make_shared<QVTestNetClientInterface>();
    interface->setEnabled(true);
    const bool again = mode == "ask";
    const long count = again ? 1 : std::strtol(mode.c_str() + (mode.rfind("hold ", 0) == 0 ? 5 : 0), nullptr, 10);
    std::function<void()> open = [&] {
        auto session = std::make_shared<QVTestNetClientSession>(port);
        if (again) session->setCompletionBlock([&](bool) { open(); });
        interface->addSession(session);
    };
    for (long i = 0; i < count; ++i) open();
    say("stranger");
    Platform::RunLoop::main().run();
    leave();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <port>\n", argv[0]);
        return 2;
    }
    const long port = std::strtol(argv[1], nullptr, 10);
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "bad port: %s\n", argv[1]);
        return 2;
    }

    // Standard input closing ends the process, dropping the connection.
    std::thread([] {
        char buffer[64];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        leave();
    }).detach();
    if (const char* stranger = std::getenv("QV_TEST_TABLET_STRANGER")) runStranger(stranger, uint16_t(port));

    auto& loop = Platform::RunLoop::main();
    bool connected = false;
    auto interface = std::make_shared<QVTestNetClientInterface>([&] {
        // A session that never became active: the attempt is over.
        if (!connected) {
            say("ended");
            leave();
        }
    });
    // With QV_TEST_TABLET_USB_PORT_FILE set the tablet is reached over USB only: it listens on
    // its main USB port behind the test's multiplexing daemon and writes the port to that file.
    const char* usbPortFile = std::getenv("QV_TEST_TABLET_USB_PORT_FILE");
    auto usb = std::make_shared<QVTestWireClientInterface>();
    auto host = usbPortFile ? QVHost::hostWithInterfacesRole({usb}, QVPeerRoleClient)
                            : QVHost::hostWithInterfacesRole({interface}, QVPeerRoleClient);
    auto delegate = std::make_shared<TabletDelegate>();
    host->setDelegate(delegate);
    auto connectedObservation = host->addObserverForKey("transportType", [&](const std::string&) {
        if (host->transportType() != 0) connected = true;
    });
    auto echo = QVService::clientServiceWithChannel<EchoService>(host->channelForNumber(5));
    auto sink = QVService::clientServiceWithChannel<SinkService>(host->channelForNumber(6));

    interface->setEnabled(!usbPortFile);
    if (usbPortFile) {
        usb->setEnabled(true);
        const std::string written = std::string(usbPortFile) + ".new";
        std::ofstream(written) << usb->startListening() << "\n";
        std::filesystem::rename(written, usbPortFile);
    } else {
        say("connecting");
        if (!interface->connectToPort(static_cast<uint16_t>(port))) {
            say("ended");
            leave();
        }
    }
    loop.run();
    leave();
}
