// The session bootstrap (information dictionaries, ping and pong, hello and decision, datagram
// port dictionary, handshake) of a network session against a scripted peer on a loopback TCP
// connection. input[0]: bit 0 the session's role (set: client, the peer plays the Mac; clear:
// server, the peer plays the tablet); bit 1 the server's delegate accepts the pairing question
// (clear: the server has no delegate). The rest: the peer's messages in order, split at the
// marker line, sent while the session runs; then the peer ends its stream. A part's first byte:
// bit 0 set: the rest is compressed as a genuine sender does (clear: sent as the payload, raw);
// bit 1 set: sent as type 1 rather than as a bootstrap message.
//
// Invariants: a server trusts the peer only when it presented the Mac's secret or the delegate
// said yes, and only a trusted peer gets past pairing; the Mac's secret never changes; a client
// stores a secret only when it got past pairing, and only one the peer sent; a session is
// established only when the peer sent the handshake sentence, and then holds its super socket;
// any other outcome leaves it cancelled without one. A genuine exchange in each role still
// establishes its session afterwards (every 16th input).
#include "QVFuzzMessages.h"
#include "QVFuzzSupport.h"

#include <CorvexFoundation/QVCompress.h>
#include <CorvexKit/QVAccessControl.h>
#include <CorvexKit/QVNetServerSession.h>
#include <CorvexKit/QVNetSession.h>
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVSocket.h>

#include <Platform/Base/RunLoop.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Platform::Plist::Dictionary;
using Platform::Plist::Value;
using Bytes = std::vector<uint8_t>;

// Both sides' secrets live in memory; the Mac's comes from a source of zeros.
constexpr char macSecret[] = "0-0-0-0";
constexpr char storedClientSecret[] = "1-2-3-4";

QVAccessControl& macSecrets() {
    static QVAccessControl* const secrets = new QVAccessControl(nullptr, nullptr, [](void* out, size_t n) {
        std::memset(out, 0, n);
        return true;
    });
    return *secrets;
}

QVAccessControl& tabletSecrets() {
    static QVAccessControl* const secrets = [] {
        auto* made = new QVAccessControl(nullptr, nullptr, [](void*, size_t) { return false; });
        made->setRemoteHostSecret(std::string(storedClientSecret));
        return made;
    }();
    return *secrets;
}

std::shared_ptr<QVAccessControl> unowned(QVAccessControl& secrets) {
    return std::shared_ptr<QVAccessControl>(&secrets, [](QVAccessControl*) {});
}

// The tablet's session on a socket already connected.
class ScriptedClientSession : public QVNetSession {
public:
    explicit ScriptedClientSession(std::shared_ptr<QVSocket> connected) : QVNetSession(QVPeerRoleClient) {
        setStreamSocket(std::move(connected));
    }
    bool begin() override {
        if (!QVNetSession::begin()) return false;
        detachBootstapThread();
        return true;
    }
};

// Records the furthest state reached and answers the pairing question at once; one that does not
// accept leaves the question unhandled, as a server without a delegate does.
struct Watcher : QVSessionDelegate {
    std::atomic<int64_t> furthest{QVSessionZeroState};
    bool accepts = false;
    void sessionStateDidChange(QVSession&, int64_t state) override {
        if (state != QVSessionCancelledState && state > furthest.load()) furthest.store(state);
    }
    bool sessionPairToRemoteHostCompletionBlock(QVSession&, const std::shared_ptr<QVRemoteHost>&,
                                                std::function<void(bool)> completion) override {
        if (!accepts) return false;
        completion(true);
        return true;
    }
};

// A connected loopback TCP pair that closes without lingering (no TIME_WAIT per input) and sends
// at once (the peer reads nothing, so a small write held for an acknowledgement waits 40 ms).
struct Connection {
    std::shared_ptr<QVSocket> session;
    std::shared_ptr<QVSocket> peer;
};

void prepare(const QVSocket& socket) {
    const linger off{1, 0};
    ::setsockopt(socket.descriptor(), SOL_SOCKET, SO_LINGER, &off, sizeof off);
    const int on = 1;
    ::setsockopt(socket.descriptor(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Connection connectPair() {
    static const std::shared_ptr<QVSocket> listener = [] {
        auto made = QVSocket::streamSocketIPv4();
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (!made || !made->bindToSockaddrError(reinterpret_cast<sockaddr*>(&any), sizeof any) ||
            !made->listenWithQueueCapacityError(8))
            std::abort();
        return made;
    }();
    Connection connection;
    connection.peer = QVSocket::streamSocketIPv4();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(listener->localPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!connection.peer->connectToSockaddrTimeoutError(reinterpret_cast<sockaddr*>(&to), sizeof to, 5.0))
        std::abort();
    connection.session = listener->acceptWithTimeoutError(5.0);
    if (!connection.session) std::abort();
    prepare(*connection.peer);
    prepare(*connection.session);
    return connection;
}

struct PeerMessage {
    Bytes bytes;  // header and payload as sent
    std::optional<Value> plist;  // what the session reads in it when it is a bootstrap message
};

PeerMessage peerMessage(std::string_view part) {
    PeerMessage message;
    if (part.empty()) return message;
    const uint8_t flags = uint8_t(part[0]);
    part.remove_prefix(1);
    const std::span<const uint8_t> raw(reinterpret_cast<const uint8_t*>(part.data()), part.size());
    Bytes payload(raw.begin(), raw.end());
    if (flags & 1) {
        Bytes compressed = QVCompress(raw);
        if (!compressed.empty()) payload = std::move(compressed);
    }
    if (payload.size() > UINT16_MAX) return message;
    const uint8_t type = flags & 2 ? 1 : 0;
    message.bytes = {0, type, uint8_t(payload.size()), uint8_t(payload.size() >> 8)};
    message.bytes.insert(message.bytes.end(), payload.begin(), payload.end());
    if (type == 0) message.plist = QVFuzzStreamMessage(0, 0, payload.data(), payload.size())->propertyList();
    return message;
}

PeerMessage genuine(const Value& value) {
    const auto plist = Platform::Plist::writeBinary(value);
    if (!plist) std::abort();
    std::string part(1, '\1');
    part.append(plist->begin(), plist->end());
    return peerMessage(part);
}

struct Outcome {
    int64_t state = 0;
    int64_t furthest = 0;
    bool superSocket = false;
    QVNetSession::PeerStanding standing = QVNetSession::PeerStanding::Unknown;
};

// Runs one bootstrap against the peer's messages, to its end.
Outcome bootstrap(bool client, bool accepts, const std::vector<PeerMessage>& messages) {
    Connection connection = connectPair();
    std::shared_ptr<QVNetSession> session;
    if (client) session = std::make_shared<ScriptedClientSession>(connection.session);
    else session = QVNetServerSession::sessionWithAcceptedSocket(connection.session);
    session->setAccessControl(unowned(client ? tabletSecrets() : macSecrets()));
    auto watcher = std::make_shared<Watcher>();
    watcher->accepts = accepts;
    session->setDelegate(watcher);
    if (!session->begin()) std::abort();

    // The session reads while the peer writes; a session that gave up has closed its end.
    const int fd = connection.peer->descriptor();
    for (const auto& message : messages) {
        const uint8_t* at = message.bytes.data();
        size_t left = message.bytes.size();
        while (left > 0) {
            const ssize_t sent = ::send(fd, at, left, MSG_NOSIGNAL);
            if (sent <= 0) break;
            at += sent;
            left -= size_t(sent);
        }
        if (left > 0) break;
    }
    ::shutdown(fd, SHUT_WR);
    session->joinBootstrapThread();

    Outcome outcome;
    outcome.state = session->state();
    outcome.furthest = watcher->furthest.load();
    outcome.superSocket = session->superSocket() != nullptr;
    outcome.standing = session->peerStanding();
    session->cancel();
    connection.peer->close();
    // The notices and the completion queued on the main loop; a cancelled session starts nothing.
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    return outcome;
}

bool anyString(const std::vector<PeerMessage>& messages, const std::string& wanted) {
    for (const auto& message : messages) {
        if (!message.plist) continue;
        std::vector<std::string> strings;
        QVFuzzCollectStrings(*message.plist, strings);
        if (std::find(strings.begin(), strings.end(), wanted) != strings.end()) return true;
    }
    return false;
}

void check(bool client, bool accepts, const std::vector<PeerMessage>& messages) {
    const std::optional<std::string> clientSecretBefore = tabletSecrets().remoteHostSecret();
    const Outcome outcome = bootstrap(client, accepts, messages);
    const bool established = outcome.state == QVSessionEstablishedState;
    if (!established && outcome.state != QVSessionCancelledState) std::abort();
    if (established != outcome.superSocket) std::abort();
    if (established && outcome.furthest != QVSessionEstablishedState) std::abort();
    if (established && !anyString(messages, QVSession::handshakeSentence())) std::abort();
    const bool pastPairing = outcome.furthest >= QVSessionSettingUpState;
    if (macSecrets().secret() != std::string(macSecret)) std::abort();
    if (client) {
        if (outcome.standing != QVNetSession::PeerStanding::Unknown) std::abort();
        const auto secret = tabletSecrets().remoteHostSecret();
        if (secret != clientSecretBefore) {
            if (!pastPairing || !secret || secret->empty() || !anyString(messages, *secret)) std::abort();
            tabletSecrets().setRemoteHostSecret(std::string(storedClientSecret));
        }
    } else {
        const bool trusted = outcome.standing == QVNetSession::PeerStanding::Trusted;
        if (trusted && !accepts && !anyString(messages, macSecret)) std::abort();
        if (pastPairing && !trusted) std::abort();
    }
}

Value info() {
    return Value(Dictionary{{QVConnectivityVersionKey, Value(QVConnectivityVersionNumber)},
                            {QVHostNameKey, Value("fuzz-peer")}});
}

// What a genuine peer sends to a session of the role.
const std::vector<PeerMessage>& genuineScript(bool client) {
    static const std::vector<PeerMessage> tablet = {
        genuine(info()),
        genuine(Value(Dictionary{{"QVConnectivitySameVersion", Value(true)}})),
        genuine(Value(Dictionary{{QVNetSessionCommandKey, Value(QVNetSessionCommandHello)},
                                 {QVNetSessionNameKey, Value("fuzz-tablet")},
                                 {QVNetSessionSecretKey, Value(macSecret)}})),
        genuine(Value(Dictionary{{QVNetSessionResultKey, Value(QVNetSessionSuccessResult)}})),
        genuine(Value(Dictionary{{QVNetDgramPortKey, Value(int64_t(9))}})),
        genuine(Value(QVSession::handshakeSentence())),
    };
    static const std::vector<PeerMessage> mac = {
        genuine(info()),
        genuine(Value(Dictionary{{"QVConnectivitySameVersion", Value(true)}})),
        genuine(Value("QVConnectivityVersionDone")),
        genuine(Value(Dictionary{{QVNetSessionCommandKey, Value(QVNetSessionCommandHello)},
                                 {QVNetSessionNameKey, Value("fuzz-mac")}})),
        genuine(Value(Dictionary{{QVNetSessionResultKey, Value(QVNetSessionSuccessResult)},
                                 {QVNetSessionSecretKey, Value("5-6-7-8")}})),
        genuine(Value(Dictionary{{QVNetDgramPortKey, Value(int64_t(9))}})),
        genuine(Value(QVSession::handshakeSentence())),
    };
    return client ? mac : tablet;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 256 * 1024) return 0;
    const bool client = data[0] & 1;
    const bool accepts = data[0] & 2;
    std::vector<PeerMessage> messages;
    for (auto part : QVFuzzParts(data + 1, size - 1, 16)) messages.push_back(peerMessage(part));
    check(client, accepts, messages);

    static uint64_t inputs = 0;
    if (++inputs % 16 != 0) return 0;
    for (const bool role : {false, true}) {
        const Outcome outcome = bootstrap(role, false, genuineScript(role));
        if (outcome.state != QVSessionEstablishedState || !outcome.superSocket) std::abort();
        if (role && tabletSecrets().remoteHostSecret() != std::string("5-6-7-8")) std::abort();
        if (!role && outcome.standing != QVNetSession::PeerStanding::Trusted) std::abort();
    }
    tabletSecrets().setRemoteHostSecret(std::string(storedClientSecret));
    return 0;
}
