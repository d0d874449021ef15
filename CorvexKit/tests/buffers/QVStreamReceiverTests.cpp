#include "LogCapture.h"
#include "TestBytes.h"

#include <CorvexKit/QVStreamReceiver.h>
#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

Bytes message(uint8_t channel, uint8_t type, const Bytes& payload) {
    Bytes bytes{channel, type, static_cast<uint8_t>(payload.size() & 0xFF), static_cast<uint8_t>(payload.size() >> 8)};
    bytes.reserve(4 + payload.size());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// A receiver on one end of a local stream pair; its end is non-blocking, so a receive with
// nothing to read fails at once (EAGAIN) instead of waiting.
struct ReceiverFixture : ::testing::Test {
    int peer = -1;
    std::shared_ptr<QVSocket> socket;
    std::unique_ptr<QVStreamReceiver> receiver;
    uint64_t sessionID = 0;
    const std::shared_ptr<QVReadData>* messages = nullptr;
    uint64_t count = 0;

    void SetUp() override { connect(); }
    void TearDown() override { closePeer(); }
    void closePeer() {
        if (peer >= 0) ::close(peer);
        peer = -1;
    }
    // A fresh connection and receiver.
    void connect() {
        closePeer();
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        socket = std::make_shared<QVSocket>();
        socket->setDescriptor(fds[0]);
        socket->setType(SOCK_STREAM);
        socket->setDomain(AF_UNIX);
        ASSERT_TRUE(socket->fcntlSetNonBlockFlagWithError());
        peer = fds[1];
        receiver = std::make_unique<QVStreamReceiver>(socket);
    }
    void send(const Bytes& bytes) { ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size())); }
    bool begin(QVError* error = nullptr) {
        return receiver->beginSessionReceivedMessagesMessagesCount(&sessionID, &messages, &count, error);
    }
    void end() { receiver->endReceiveSession(sessionID); }
};

TEST_F(ReceiverFixture, WholeMessagesOfOneReceiveInOneSession) {
    Bytes stream = message(5, 1, {'a'});
    for (const Bytes& m : {message(6, 2, {'b', 'c'}), message(9, 3, Bytes(300, 'd'))}) stream.insert(stream.end(), m.begin(), m.end());
    send(stream);
    ASSERT_TRUE(begin());
    EXPECT_EQ(sessionID, 1u);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(bytesOf(*messages[0]), (Bytes{'a'}));
    EXPECT_EQ(messages[1]->messageInfo().channel, 6);
    EXPECT_EQ(messages[1]->messageInfo().type, 2);
    EXPECT_EQ(bytesOf(*messages[1]), (Bytes{'b', 'c'}));
    EXPECT_EQ(messages[2]->length(), 300u);
    EXPECT_EQ(messages[2]->packetInfo().sequenceNumber, 0u);
    const uint8_t* kept = messages[1]->bytes();
    end();
    EXPECT_EQ(messages[1]->length(), 0u);
    EXPECT_EQ(messages[1]->bytes(), nullptr);

    // The next session receives into the other buffer: the previous messages' bytes stay intact.
    send(message(7, 0, {'x', 'y'}));
    ASSERT_TRUE(begin());
    EXPECT_EQ(sessionID, 2u);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(Bytes(kept, kept + 2), (Bytes{'b', 'c'}));
    EXPECT_EQ(bytesOf(*messages[0]), (Bytes{'x', 'y'}));
    end();
}

TEST_F(ReceiverFixture, MessageSplitOverReceives) {
    const Bytes whole = message(4, 8, sequence(1000));
    for (size_t cut : {size_t{3}, size_t{4}, size_t{500}}) {
        SCOPED_TRACE(cut);
        send(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
        ASSERT_TRUE(begin());
        EXPECT_EQ(count, 0u);
        end();
        send(Bytes(whole.begin() + static_cast<long>(cut), whole.end()));
        ASSERT_TRUE(begin());
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(bytesOf(*messages[0]), sequence(1000));
        end();
    }
}

TEST_F(ReceiverFixture, MessagesBeyondTheSessionLimitComeWithoutNewData) {
    Bytes stream;
    for (int i = 0; i < 600; ++i) {
        const Bytes m = message(5, 0, {static_cast<uint8_t>(i)});
        stream.insert(stream.end(), m.begin(), m.end());
    }
    const Bytes tail{5, 0, 2};  // an incomplete header after them
    stream.insert(stream.end(), tail.begin(), tail.end());
    send(stream);
    ASSERT_TRUE(begin());
    ASSERT_EQ(count, 500u);
    EXPECT_EQ(bytesOf(*messages[499]), (Bytes{243}));
    end();
    QVError error;
    ASSERT_TRUE(begin(&error)) << error.description;
    ASSERT_EQ(count, 100u);
    EXPECT_EQ(bytesOf(*messages[0]), (Bytes{244}));
    end();
    // Nothing whole is held now: the next session waits for the peer (here: fails at once).
    EXPECT_FALSE(begin(&error));
    EXPECT_EQ(error.code, EAGAIN);
    send({0, 'o', 'k'});
    ASSERT_TRUE(begin());
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(bytesOf(*messages[0]), (Bytes{'o', 'k'}));
    end();
}

// Counts abort notifications; a virtual clock gives each case a fresh log window.
struct AbortFixture : ReceiverFixture {
    std::shared_ptr<Platform::VirtualClock> clock = std::make_shared<Platform::VirtualClock>();
    int aborts = 0;
    uint64_t token = 0;
    void SetUp() override {
        ReceiverFixture::SetUp();
        Platform::Clock::setShared(clock);
        token = QVStreamReceiver::addAbortObserver([this] { ++aborts; });
    }
    void TearDown() override {
        QVStreamReceiver::removeAbortObserver(token);
        Platform::Clock::setShared(nullptr);
        ReceiverFixture::TearDown();
    }
    // Delivers the notifications posted so far (the clock is virtual: run only what is due).
    void settle() { Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0)); }
};

// A header that cannot be right ends the stream once: one abort and its error lines (no
// assertion: the fault is the peer's), then every session fails without parsing again.
TEST_F(AbortFixture, LostFramingEndsTheStreamOnce) {
    struct Case { Bytes bad; std::vector<std::string> lines; };
    const Case cases[] = {
        {message(16, 0, {'a'}), {"invalid channel: 16", "Connectivity Abort"}},
        {{6, 0, 0, 0, 6, 0, 1, 0, 'z'}, {"msgInfo.payloadHeaderLength == 0", "Connectivity Abort"}},
        {{200, 9, 0, 0}, {"invalid channel: 200", "msgInfo.payloadHeaderLength == 0", "Connectivity Abort"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.front());
        connect();
        clock->advance(std::chrono::seconds(1));
        aborts = 0;
        send(message(15, 0, {'a'}));  // channel 15 passes
        Bytes stream = message(6, 1, {'b'});
        stream.insert(stream.end(), c.bad.begin(), c.bad.end());
        const Bytes after = message(6, 2, {'c'});
        stream.insert(stream.end(), after.begin(), after.end());
        LogCapture log;
        ASSERT_TRUE(begin());
        EXPECT_EQ(count, 1u);  // only the message before the first bad header
        end();
        send(stream);
        ASSERT_TRUE(begin());
        EXPECT_EQ(count, 0u);
        end();
        for (int i = 0; i < 20; ++i) {
            send(message(6, 0, {'d'}));
            QVError error;
            EXPECT_FALSE(begin(&error));
            EXPECT_EQ(error.domain, "QVStreamReceiver");
            EXPECT_EQ(error.code, QVStreamReceiverFramingLostErrorCode);
            EXPECT_EQ(error.description, "stream framing lost");
        }
        settle();
        EXPECT_EQ(aborts, 1);
        for (const std::string& line : c.lines) EXPECT_EQ(log.count(line), 1) << line;
        EXPECT_FALSE(log.containsLine("Assertion failure", ""));
    }
}

// Every connection may carry bad bytes: the lines stay bounded across receivers.
TEST_F(AbortFixture, AbortLinesAreBoundedAcrossConnections) {
    LogCapture log;
    for (int i = 0; i < 40; ++i) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        auto other = std::make_shared<QVSocket>();
        other->setDescriptor(fds[0]);
        other->setType(SOCK_STREAM);
        QVStreamReceiver bad(other);
        const Bytes bytes = message(99, 0, {'x'});
        ASSERT_EQ(::send(fds[1], bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
        uint64_t id = 0;
        ASSERT_TRUE(bad.beginSessionReceivedMessagesMessagesCount(&id, nullptr, nullptr));
        bad.endReceiveSession(id);
        ::close(fds[1]);
    }
    settle();
    EXPECT_EQ(aborts, 40);
    EXPECT_EQ(log.count("Connectivity Abort"), 5);
    clock->advance(std::chrono::seconds(1));
    send(message(99, 0, {'x'}));
    ASSERT_TRUE(begin());
    end();
    EXPECT_EQ(log.count("35 similar lines suppressed"), 1);
    EXPECT_EQ(log.count("Connectivity Abort"), 6);
}

TEST_F(ReceiverFixture, PeerClosingEndsTheSessionWithShutdownError) {
    ::close(peer);
    peer = -1;
    QVError error;
    EXPECT_FALSE(begin(&error));
    EXPECT_EQ(error.domain, "QVSocket");
    EXPECT_EQ(error.code, ESHUTDOWN);
}

}  // namespace
