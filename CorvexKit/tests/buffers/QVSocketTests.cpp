#include "LogCapture.h"
#include "TestBytes.h"

#include <CorvexKit/QVSocket.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::shared_ptr<QVSocket> boundLoopback(int type) {
    auto socket = QVSocket::socketWithDomainType(AF_INET, type);
    const sockaddr_in address = loopback(0);
    EXPECT_TRUE(socket->bindToSockaddrError(reinterpret_cast<const sockaddr*>(&address), sizeof address));
    return socket;
}

// A connected TCP pair over 127.0.0.1.
struct StreamPair {
    std::shared_ptr<QVSocket> listener = boundLoopback(SOCK_STREAM);
    std::shared_ptr<QVSocket> client = QVSocket::streamSocketIPv4();
    std::shared_ptr<QVSocket> server;

    StreamPair() {
        EXPECT_TRUE(listener->listenWithQueueCapacityError(4));
        const sockaddr_in address = loopback(listener->localPort());
        QVError error;
        EXPECT_TRUE(client->connectToSockaddrTimeoutError(reinterpret_cast<const sockaddr*>(&address), sizeof address, 5.0,
                                                          &error))
            << error.description;
        server = listener->acceptWithTimeoutError(5.0, &error);
        EXPECT_NE(server, nullptr) << error.description;
    }
};

Bytes receiveExactly(QVSocket& socket, size_t n) {
    Bytes bytes(n);
    EXPECT_EQ(socket.recvLengthFlagsUntilFullError(bytes.data(), n, 0, true), static_cast<int64_t>(n));
    return bytes;
}

TEST(QVSocketTest, StreamFramedSendAndReceive) {
    StreamPair pair;
    ASSERT_TRUE(pair.server);
    EXPECT_TRUE(pair.client->isConnected());
    EXPECT_EQ(pair.server->localPort(), pair.listener->localPort());

    auto message = QVWriteData::writeDataWithBytesLength("hello", 5);
    ASSERT_TRUE(pair.client->sendMessageChannelTypeError(message, QVChannelVideo, 3));
    EXPECT_TRUE(message->isConsumed());
    EXPECT_EQ(message->packetInfo().sentLength, 9);
    EXPECT_EQ(receiveExactly(*pair.server, 9), (Bytes{6, 3, 5, 0, 'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(pair.client->numberOfPacketsSent(), 1u);
    EXPECT_EQ(pair.client->totalBytesSent(), 9u);
    EXPECT_EQ(pair.server->totalBytesReceived(), 9u);

    ASSERT_TRUE(pair.server->sendMessageError(QVWriteData::writeDataWithBytesLength("plist", 5)));
    QVError error;
    auto received = pair.client->recvMessageWithErrorTimeout(&error, 5.0);
    ASSERT_NE(received, nullptr) << error.description;
    EXPECT_EQ(received->messageInfo().channel, 0);
    EXPECT_EQ(received->packetInfo().sequenceNumber, 0u);
    EXPECT_EQ(bytesOf(*received), (Bytes{'p', 'l', 'i', 's', 't'}));

    // The same write data cannot go out twice.
    LogCapture log;
    EXPECT_FALSE(pair.client->sendMessageError(message, &error));
    EXPECT_EQ(error.code, QVSocketInvalidDescriptorError);
    EXPECT_EQ(error.description, "message has an envelope already");
}

TEST(QVSocketTest, StreamMessageLengthLimit) {
    StreamPair pair;
    ASSERT_TRUE(pair.server);
    Bytes big(65535, 0x33);
    ASSERT_TRUE(pair.client->sendMessageError(QVWriteData::writeDataWithData(big)));
    auto received = pair.server->recvMessageWithErrorTimeout(nullptr, 5.0);
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->length(), 65535u);
    big.push_back(0);
    LogCapture log;
    EXPECT_FALSE(pair.client->sendMessageError(QVWriteData::writeDataWithData(big)));
    EXPECT_TRUE(log.contains("stream of length 65536 beyond max length 65535"));
}

TEST(QVSocketTest, StreamPeerClosedIsStreamDown) {
    StreamPair pair;
    ASSERT_TRUE(pair.server);
    pair.client->close();
    EXPECT_EQ(pair.client->descriptor(), -1);
    QVError error;
    EXPECT_EQ(pair.server->recvMessageWithErrorTimeout(&error, 5.0), nullptr);
    EXPECT_EQ(error.domain, "QVSocket");
    EXPECT_EQ(error.code, QVSocketStreamDownError);
    EXPECT_EQ(error.description, "stream is down");
}

TEST(QVSocketTest, DatagramPacketsOverLoopback) {
    auto server = boundLoopback(SOCK_DGRAM);
    auto client = QVSocket::dgramSocketIPv4();
    const sockaddr_in address = loopback(server->localPort());
    ASSERT_TRUE(client->connectToSockaddrTimeoutError(reinterpret_cast<const sockaddr*>(&address), sizeof address, 1.0));

    auto message = QVWriteData::writeDataWithBytesLength("tile", 4);
    ASSERT_TRUE(client->sendMessageChannelTypeError(message, QVChannelVideo, 1));
    EXPECT_EQ(bytesOf(*QVReadData::readDataWithBytesLength(message->bytes(), message->length())),
              (Bytes{1, 0, 0, 0, 6, 1, 4, 0, 't', 'i', 'l', 'e'}));
    QVError error;
    auto received = server->recvMessageWithErrorTimeout(&error, 5.0);
    ASSERT_NE(received, nullptr) << error.description;
    EXPECT_EQ(received->packetInfo().sequenceNumber, 1u);
    EXPECT_EQ(received->recvLen(), 12);
    EXPECT_EQ(received->messageInfo().channel, 6);
    EXPECT_EQ(bytesOf(*received), (Bytes{'t', 'i', 'l', 'e'}));

    ASSERT_TRUE(client->sendPacketError(QVWriteData::writeDataWithBytesLength("abcd", 4)));  // 8 bytes in all
    EXPECT_EQ(server->recvMessageWithErrorTimeout(&error, 5.0), nullptr);
    EXPECT_EQ(error.code, QVSocketInvalidPacketSizeError);
    EXPECT_EQ(error.description, "invalid packet size");

    LogCapture log;
    EXPECT_FALSE(client->sendPacketError(QVWriteData::writeDataWithLength(4093)));
    EXPECT_TRUE(log.contains("dgram of length 4097 beyond max length 4096"));
    EXPECT_FALSE(client->sendMessageError(QVWriteData::writeDataWithLength(4097)));
    EXPECT_TRUE(log.contains("dgram of length 4097 beyond max length 4096"));
}

TEST(QVSocketTest, WaitingRunsOutWithTimeoutError) {
    auto socket = boundLoopback(SOCK_DGRAM);
    QVError error;
    EXPECT_FALSE(socket->selectReadWithTimeoutError(0.25, &error));
    EXPECT_EQ(error.code, QVSocketTimeoutError);
    EXPECT_EQ(error.description, "timeout");
    QVSocket none;
    LogCapture log;
    EXPECT_FALSE(none.selectReadWithTimeoutError(0.1));
    EXPECT_TRUE(log.contains("_descriptor is invalid"));
}

TEST(QVSocketTest, ConnectRefusals) {
    StreamPair pair;
    ASSERT_TRUE(pair.server);
    const sockaddr_in address = loopback(pair.listener->localPort());
    QVError error;
    EXPECT_FALSE(pair.client->connectToSockaddrTimeoutError(reinterpret_cast<const sockaddr*>(&address), sizeof address,
                                                            1.0, &error));
    EXPECT_EQ(error.code, QVSocketAlreadyConnectedError);
    EXPECT_EQ(error.description, "already connected");
    EXPECT_TRUE(pair.client->sendMessageError(QVWriteData::writeDataWithBytesLength("x", 1)));

    // Nothing listens on a port taken from a socket that is closed again.
    uint16_t freePort;
    {
        auto probe = boundLoopback(SOCK_STREAM);
        freePort = probe->localPort();
    }
    auto lonely = QVSocket::streamSocketIPv4();
    const sockaddr_in nowhere = loopback(freePort);
    EXPECT_FALSE(lonely->connectToSockaddrTimeoutError(reinterpret_cast<const sockaddr*>(&nowhere), sizeof nowhere, 5.0,
                                                       &error));
    EXPECT_TRUE(error.code == ECONNREFUSED || error.code == EINVAL) << error.code;
    EXPECT_FALSE(lonely->isConnected());
    EXPECT_EQ(lonely->fcntlFlags() & O_NONBLOCK, 0);

    QVSocket none;
    none.setType(SOCK_STREAM);
    EXPECT_FALSE(none.connectToSockaddrTimeoutError(reinterpret_cast<const sockaddr*>(&nowhere), sizeof nowhere, 1.0,
                                                    &error));
    EXPECT_EQ(error.code, QVSocketInvalidDescriptorError);
    none.setDescriptor(-1);
    none.setType(5);
    EXPECT_FALSE(none.connectToSockaddrTimeoutError(reinterpret_cast<const sockaddr*>(&nowhere), sizeof nowhere, 1.0,
                                                    &error));
    EXPECT_EQ(error.code, QVSocketInvalidTypeError);
}

// A thread blocked in a receive is woken by shutdown(), joined, and only then is the socket closed.
TEST(QVSocketTest, BlockedReceiveEndsOnShutdown) {
    StreamPair pair;
    ASSERT_TRUE(pair.server);
    auto dgram = boundLoopback(SOCK_DGRAM);
    for (const auto& socket : {pair.server, dgram}) {
        std::atomic<bool> returned{false};
        std::thread reader([&] {
            QVError error;
            socket->recvMessageWithError(&error);
            returned = true;
        });
        // Whether or not the reader is already blocked, shutdown makes its receive return.
        socket->shutdown();
        reader.join();
        EXPECT_TRUE(returned);
        socket->close();
        EXPECT_EQ(socket->descriptor(), -1);
    }
}

int intOption(const QVSocket& socket, int level, int option) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(socket.descriptor(), level, option, &value, &length), 0) << option;
    return value;
}

uint64_t procValue(const char* path) {
    std::ifstream file(path);
    uint64_t value = 0;
    file >> value;
    return value;
}

// Each option reaches the kernel with the value asked for (read back independently).
TEST(QVSocketTest, OptionsReachTheKernel) {
    StreamPair pair;
    ASSERT_TRUE(pair.server);
    QVSocket& s = *pair.server;
    // Linux doubles a buffer size and caps the request at its maximum.
    const uint64_t size = 200000;
    ASSERT_TRUE(s.setSocketReceiveBufferSize(size));
    ASSERT_TRUE(s.setSocketSendBufferSize(size));
    EXPECT_EQ(uint64_t(intOption(s, SOL_SOCKET, SO_RCVBUF)), 2 * std::min(size, procValue("/proc/sys/net/core/rmem_max")));
    EXPECT_EQ(uint64_t(intOption(s, SOL_SOCKET, SO_SNDBUF)), 2 * std::min(size, procValue("/proc/sys/net/core/wmem_max")));
    for (bool flag : {true, false}) {
        ASSERT_TRUE(s.setCanReuseAddress(flag));
        EXPECT_EQ(intOption(s, SOL_SOCKET, SO_REUSEADDR), flag ? 1 : 0);
    }
    struct Keep { bool flag; int seconds; int idle; };
    for (const Keep& k : {Keep{true, 30, 30}, Keep{true, 100000, 32767}, Keep{false, 0, 1}}) {
        ASSERT_TRUE(s.setKeepAliveSecondsError(k.flag, k.seconds)) << k.seconds;
        EXPECT_EQ(intOption(s, SOL_SOCKET, SO_KEEPALIVE), k.flag ? 1 : 0);
        EXPECT_EQ(intOption(s, IPPROTO_TCP, TCP_KEEPIDLE), k.idle);
        EXPECT_EQ(intOption(s, IPPROTO_TCP, TCP_KEEPINTVL), 1);
        EXPECT_EQ(intOption(s, IPPROTO_TCP, TCP_KEEPCNT), 3);
    }
    ASSERT_TRUE(s.setTrafficClass(0x80));
    EXPECT_EQ(intOption(s, IPPROTO_IP, IP_TOS), 0x80);
    auto v6 = QVSocket::dgramSocketWithDomain(AF_INET6);
    ASSERT_TRUE(v6);
    ASSERT_TRUE(v6->setTrafficClass(0x28));
    EXPECT_EQ(intOption(*v6, IPPROTO_IPV6, IPV6_TCLASS), 0x28);

    // Bytes waiting: none, then exactly what the peer sent.
    EXPECT_EQ(s.ioctlRecvLengthAvailableWithError(), 0);
    ASSERT_EQ(pair.client->sendLengthError("12345", 5), 5);
    ASSERT_TRUE(s.selectReadWithTimeoutError(5.0));
    EXPECT_EQ(s.ioctlRecvLengthAvailableWithError(), 5);
}

TEST(QVSocketTest, OptionFailuresStopAndReport) {
    // A datagram socket takes SO_KEEPALIVE but no TCP option: the chain stops at the first TCP one.
    auto dgram = boundLoopback(SOCK_DGRAM);
    QVError error;
    LogCapture log;
    EXPECT_FALSE(dgram->setKeepAliveSecondsError(true, 10, &error));
    EXPECT_EQ(error.domain, "QVSocket");
    EXPECT_EQ(error.code, ENOPROTOOPT);
    EXPECT_TRUE(log.containsLine("setsockopt IPPROTO_TCP, TCP_KEEPALIVE err: ", ""));
    EXPECT_FALSE(log.containsLine("TCP_KEEPINTVL", ""));
    EXPECT_EQ(intOption(*dgram, SOL_SOCKET, SO_KEEPALIVE), 1);

    QVSocket none;
    for (bool ok : {none.setSocketSendBufferSize(1024), none.setSocketReceiveBufferSize(1024), none.setCanReuseAddress(true),
                    none.setTrafficClass(0x80)})
        EXPECT_FALSE(ok);
    EXPECT_EQ(log.count("_descriptor is invalid"), 4);
    EXPECT_EQ(none.ioctlRecvLengthAvailableWithError(&error), -1);
    EXPECT_EQ(error.code, EBADF);

    auto local = QVSocket::streamSocketWithDomain(AF_UNIX);
    EXPECT_FALSE(local->bindToLocalPortError(1234));
    EXPECT_TRUE(log.contains("Unknown domain: 1"));
    EXPECT_TRUE(log.contains("fillLocalAddr failed"));
}

TEST(QVSocketTest, DefaultNamesCountUp) {
    QVSocket a, b, c;
    const int first = std::stoi(a.name().substr(7));
    EXPECT_EQ(a.name(), "socket_" + std::to_string(first));
    EXPECT_EQ(b.name(), "socket_" + std::to_string(first + 1));
    EXPECT_EQ(c.name(), "socket_" + std::to_string(first + 2));
    c.setName("wire-master");
    EXPECT_NE(c.description().find(" (wire-master) "), std::string::npos);
}

TEST(QVSocketTest, Descriptions) {
    auto socket = boundLoopback(SOCK_DGRAM);
    const std::string port = std::to_string(socket->localPort());
    EXPECT_EQ(socket->shortDescription(), "(DGRAM [127.0.0.1:" + port + "]<--)");
    EXPECT_NE(socket->description().find(" local: [127.0.0.1:" + port + "] ("), std::string::npos);
}

TEST(QVSocketTest, HostnameForDisplay) {
    const std::pair<std::string, std::string> cases[] = {
        {"studio.local", "studio"},
        {"a.localb.local", "ab"},
        {std::string(70, 'x'), std::string(64, 'x')},
        {std::string(63, 'x').append("\xC3\xA9\xC3\xA9"), std::string(63, 'x').append("\xC3\xA9")},
        {"bad\xFFname", "Unknown Host"},
        {"\xC0\xAF", "Unknown Host"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(__QVDisplayHostnameString(in), out) << in;
    auto host = QVHostName();
    ASSERT_TRUE(host);
    EXPECT_EQ(host->find(".local"), std::string::npos);
}

TEST(QVSocketTest, AddressAndTypeTexts) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(44555);
    inet_pton(AF_INET, "10.0.0.5", &v4.sin_addr);
    EXPECT_EQ(QVStringFromSockaddr(reinterpret_cast<sockaddr*>(&v4), sizeof v4), "[10.0.0.5:44555]");
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(80);
    v6.sin6_addr = in6addr_loopback;
    EXPECT_EQ(QVStringFromSockaddr(reinterpret_cast<sockaddr*>(&v6), sizeof v6), "[::1:80]");
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::strcpy(un.sun_path, "/tmp/usbmux");
    EXPECT_EQ(QVStringFromSockaddr(reinterpret_cast<sockaddr*>(&un), sizeof un), "/tmp/usbmux");
    sockaddr other{};
    other.sa_family = 99;
    EXPECT_EQ(QVStringFromSockaddr(&other, sizeof other), "[Unknown sa_family:99]");
    EXPECT_EQ(QVStringFromSocketType(SOCK_STREAM), "STREAM");
    EXPECT_EQ(QVStringFromSocketType(SOCK_DGRAM), "DGRAM");
    EXPECT_EQ(QVStringFromSocketType(5), "socktype(5)");
}

// The interface list: IPv4 entries only, without the any and loopback addresses, the last
// address of an interface winning. The list is built here: the result does not depend on the
// machine's own interfaces.
TEST(QVSocketTest, IPv4InterfacesFromAList) {
    std::vector<sockaddr_in> v4;
    for (const char* text : {"10.1.2.3", "0.0.0.0", "127.0.0.1", "192.168.7.9", "172.16.0.1", "10.9.9.9"}) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, text, &a.sin_addr);
        v4.push_back(a);
    }
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    struct Entry { const char* name; sockaddr* address; };
    const Entry entries[] = {
        {"en0", reinterpret_cast<sockaddr*>(&v4[0])},
        {"en0", reinterpret_cast<sockaddr*>(&v6)},         // another family
        {"bridge0", nullptr},                              // no address
        {"utun0", reinterpret_cast<sockaddr*>(&v4[1])},    // 0.0.0.0
        {"lo0", reinterpret_cast<sockaddr*>(&v4[2])},      // 127.0.0.1
        {"en1", reinterpret_cast<sockaddr*>(&v4[3])},
        {"en2", reinterpret_cast<sockaddr*>(&v4[4])},
        {"en2", reinterpret_cast<sockaddr*>(&v4[5])},      // replaces the earlier one
    };
    std::vector<ifaddrs> list(std::size(entries));
    for (size_t i = 0; i < list.size(); ++i) {
        list[i] = ifaddrs{};
        list[i].ifa_name = const_cast<char*>(entries[i].name);
        list[i].ifa_addr = entries[i].address;
        list[i].ifa_next = i + 1 < list.size() ? &list[i + 1] : nullptr;
    }
    const std::map<std::string, std::string> expected{{"en0", "10.1.2.3"}, {"en1", "192.168.7.9"}, {"en2", "10.9.9.9"}};
    EXPECT_EQ(QVIPv4InterfacesFromList(list.data()), expected);
    EXPECT_TRUE(QVIPv4InterfacesFromList(nullptr).empty());
}

}  // namespace
