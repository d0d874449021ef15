#include "LogCapture.h"
#include "TestBytes.h"

#include <CorvexKit/QVSocket.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstring>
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

TEST(QVSocketTest, OptionsAndTheirFailures) {
    StreamPair pair;
    ASSERT_TRUE(pair.server);
    EXPECT_TRUE(pair.server->setSocketReceiveBufferSize(2072576));
    EXPECT_TRUE(pair.server->setSocketSendBufferSize(2072576));
    EXPECT_TRUE(pair.server->setCanReuseAddress(true));
    EXPECT_TRUE(pair.server->setKeepAliveSecondsError(true, 100000));
    EXPECT_TRUE(pair.server->setTrafficClass(0x80));
    EXPECT_GE(pair.server->ioctlRecvLengthAvailableWithError(), 0);

    auto dgram = boundLoopback(SOCK_DGRAM);
    QVError error;
    LogCapture log;
    EXPECT_FALSE(dgram->setKeepAliveSecondsError(true, 10, &error));
    EXPECT_TRUE(log.containsLine("setsockopt IPPROTO_TCP, TCP_KEEPALIVE err: ", ""));
    EXPECT_NE(error.code, 0);
    QVSocket none;
    EXPECT_FALSE(none.setSocketSendBufferSize(1024));
    EXPECT_TRUE(log.contains("_descriptor is invalid"));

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
        {std::string(63, 'x') + "\xC3\xA9\xC3\xA9", std::string(63, 'x') + "\xC3\xA9"},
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
    for (const auto& [name, address] : QVConnectivityIPv4Interfaces()) {
        EXPECT_NE(address, "127.0.0.1");
        EXPECT_NE(address, "0.0.0.0");
    }
}

}  // namespace
