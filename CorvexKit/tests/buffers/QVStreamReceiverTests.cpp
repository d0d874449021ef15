#include "LogCapture.h"
#include "TestBytes.h"

#include <CorvexKit/QVStreamReceiver.h>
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
    std::shared_ptr<QVSocket> socket = std::make_shared<QVSocket>();
    std::unique_ptr<QVStreamReceiver> receiver;
    uint64_t sessionID = 0;
    const std::shared_ptr<QVReadData>* messages = nullptr;
    uint64_t count = 0;

    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        socket->setDescriptor(fds[0]);
        socket->setType(SOCK_STREAM);
        socket->setDomain(AF_UNIX);
        ASSERT_TRUE(socket->fcntlSetNonBlockFlagWithError());
        peer = fds[1];
        receiver = std::make_unique<QVStreamReceiver>(socket);
    }
    void TearDown() override {
        if (peer >= 0) ::close(peer);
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

TEST_F(ReceiverFixture, LostFramingAbortsEverySessionThatSeesIt) {
    int aborts = 0;
    const uint64_t token = QVStreamReceiver::addAbortObserver([&] { ++aborts; });
    auto runAborts = [&](int expected) {
        Platform::RunLoop::main().runUntil([&] { return aborts >= expected; }, std::chrono::seconds(5));
        Platform::RunLoop::main().runFor(std::chrono::milliseconds(1));
    };

    send(message(15, 0, {'a'}));
    ASSERT_TRUE(begin());
    EXPECT_EQ(count, 1u);
    end();

    LogCapture log;
    send(message(16, 0, {'a'}));
    ASSERT_TRUE(begin());
    EXPECT_EQ(count, 0u);
    end();
    runAborts(1);
    EXPECT_EQ(aborts, 1);
    EXPECT_TRUE(log.contains("Connectivity Abort"));
    EXPECT_TRUE(log.containsLine("Assertion failure: msgInfo.channel <= QVNumberOfChannels in ", ". invalid channel: 16"));
    // The bad bytes stay: the next session that receives sees them again.
    send(message(6, 0, {'b'}));
    ASSERT_TRUE(begin());
    EXPECT_EQ(count, 0u);
    end();
    runAborts(2);
    EXPECT_EQ(aborts, 2);
    QVStreamReceiver::removeAbortObserver(token);
}

TEST_F(ReceiverFixture, ZeroLengthHeaderAborts) {
    int aborts = 0;
    const uint64_t token = QVStreamReceiver::addAbortObserver([&] { ++aborts; });
    LogCapture log;
    send({6, 0, 0, 0, 6, 0, 1, 0, 'z'});
    ASSERT_TRUE(begin());
    EXPECT_EQ(count, 0u);
    end();
    Platform::RunLoop::main().runUntil([&] { return aborts >= 1; }, std::chrono::seconds(5));
    EXPECT_EQ(aborts, 1);
    EXPECT_TRUE(log.containsLine("Assertion failure: msgInfo.payloadHeaderLength > 0 in ", ". msgInfo.payloadHeaderLength == 0"));
    QVStreamReceiver::removeAbortObserver(token);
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
