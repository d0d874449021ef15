#include <DataTransfer/QVDataTransferDataProvider.h>

#include <CorvexKit/QVStreamSocketRunTime.h>

#include <QVTestSupport/LoopbackChannelPair.h>
#include <QVTestSupport/TempFolder.h>
#include <QVTestSupport/VirtualTime.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Platform::Plist::Dictionary;
using Platform::Plist::Value;
using qv_test::ChannelPair;

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 7 + 3);
    return bytes;
}

std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Whether a descriptor of this process still holds a file removed from path.
bool holdsRemovedFile(const std::filesystem::path& path) {
    const std::string removed = path.string() + " (deleted)";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path(), linkError).string() == removed) return true;
    }
    return false;
}

// Waits (up to 10 s) until no descriptor holds a file removed from path; the release queue
// wakes no run loop, so this looks again and again.
bool waitUntilReleased(const std::filesystem::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (holdsRemovedFile(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Records each stream message's type and raw bytes (waking the main loop, which waits on the
// virtual clock); sends hand-made ones.
class RecordingPeer : public qv_test::RawPeer {
public:
    void streamDidReceiveMessageType(QVReadData& message, uint8_t type) override {
        {
            std::lock_guard guard(lock_);
            raw_.emplace_back(type, message.data());
        }
        Platform::RunLoop::main().post([] {});
    }
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> raw() const {
        std::lock_guard guard(lock_);
        return raw_;
    }
    bool waitForCount(size_t n) const {
        return runMainLoopUntil([&] { return raw().size() >= n; });
    }
    void sendHeader(const Value& identifier, const Value& length) {
        sendPlist(Value(Dictionary{{"ID", identifier}, {"len", length}}), QVDataTransferMessageTypeHeader);
    }

private:
    mutable std::mutex lock_;
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> raw_;
};


// What a request heard, on the main thread.
struct Outcome {
    std::vector<double> progress;
    std::vector<std::optional<QVDataTransferError>> completions;
    std::vector<std::string> identifiers;
    bool offMain = false;

    QVDataTransferProgressBlock progressBlock() {
        return [this](const std::string&, double value) {
            offMain |= !Platform::RunLoop::main().isCurrent();
            progress.push_back(value);
        };
    }
    QVDataTransferCompletionBlock completionBlock() {
        return [this](const std::optional<QVDataTransferError>& error, const std::string& identifier) {
            offMain |= !Platform::RunLoop::main().isCurrent();
            completions.push_back(error);
            identifiers.push_back(identifier);
        };
    }
    bool waitForCompletion() {
        return runMainLoopUntil([&] { return !completions.empty(); });
    }
    long code() const { return completions.empty() || !completions[0] ? -1 : completions[0]->code; }
};

class DataTransferTest : public ::testing::Test {
protected:
    void TearDown() override { Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0)); }

    // Channel 9 on the same lane: a peer on each side, the server's first.
    std::pair<std::shared_ptr<RecordingPeer>, std::shared_ptr<RecordingPeer>> secondChannel() {
        std::shared_ptr<RecordingPeer> peers[2];
        int i = 0;
        for (auto driver : {pair.serverDriver, pair.clientDriver}) {
            auto channel = QVChannel::channelWithNumberNameDriver(QVChannelState, "other", driver);
            QVChannel* target = channel.get();
            driver->runTime->setReceiverTargetForChannelReceiveSelectorLossSelector(
                channel, QVChannelState,
                [target](QVSocketRunTime& runTime, QVReceivedMessages messages, uint8_t n, uint8_t type) {
                    target->streamRunTimeDidReceiveMessagesChannelType(runTime, messages, n, type);
                },
                nullptr);
            peers[i] = QVService::serviceWithChannelRole<RecordingPeer>(channel, i == 0 ? QVPeerRoleServer : QVPeerRoleClient);
            // Like every channel of a host, told of the connection (the pair's already is).
            if (driver->connected) QVSocketRunTime::pulseThread().performAndWait([channel] { channel->didConnect(); });
            ++i;
        }
        return {peers[0], peers[1]};
    }

    std::vector<std::filesystem::path> files() const {
        std::vector<std::filesystem::path> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
        return names;
    }

    VirtualTime time;
    ChannelPair pair{QVChannelDataTransfer};
    TempFolder dir;
};

}  // namespace

// The provider's messages for a request, byte for byte.
TEST_F(DataTransferTest, ProviderSendsHeaderAndChunks) {
    auto server = QVService::serverServiceWithChannel<QVDataTransferService>(pair.serverChannel);
    auto peer = QVService::clientServiceWithChannel<RecordingPeer>(pair.clientChannel);
    auto provider = std::make_shared<QVDataTransferDataProvider>();
    for (size_t n : {2600, 2601, 1300, 0}) {
        provider->setDataForIdentifier(pattern(n), "d" + std::to_string(n));
        server->registerDataProviderForIdentifier(provider, "d" + std::to_string(n));
    }

    struct Case {
        size_t length;
        std::vector<std::pair<uint8_t, size_t>> chunks;  // type, offset; each up to 1,300 bytes
    };
    const std::vector<Case> cases = {
        {2600, {{4, 0}, {5, 1300}}},
        {2601, {{4, 0}, {4, 1300}, {5, 2600}}},
        {1300, {{5, 0}}},
        {0, {}},
    };
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string identifier = "d" + std::to_string(c.length);
        ASSERT_TRUE(peer->sendPlist(Value(identifier), QVDataTransferMessageTypeRequest));
        // The header and the first chunk, then the pause before any further chunk.
        ASSERT_TRUE(peer->waitForCount(seen + 1 + std::min<size_t>(1, c.chunks.size())));
        if (c.chunks.size() > 1) {
            EXPECT_EQ(peer->raw().size(), seen + 2) << "no chunk before the pause has passed";
            time.advance(QVDataTransferPauseAfterFirstChunk);
        }
        ASSERT_TRUE(peer->waitForCount(seen + 1 + c.chunks.size()));
        const auto raw = peer->raw();
        EXPECT_EQ(raw[seen].first, QVDataTransferMessageTypeHeader);
        auto header = QVReadData::readDataWithBytesLength(raw[seen].second.data(), raw[seen].second.size())->propertyList();
        ASSERT_TRUE(header);
        EXPECT_EQ(*header, Value(Dictionary{{"ID", Value(identifier)}, {"len", Value(uint64_t(c.length))}}));
        const auto data = pattern(c.length);
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            const auto [type, offset] = c.chunks[i];
            EXPECT_EQ(raw[seen + 1 + i].first, type);
            const size_t end = std::min(offset + 1300, c.length);
            EXPECT_EQ(raw[seen + 1 + i].second, std::vector<uint8_t>(data.begin() + offset, data.begin() + end));
        }
        seen += 1 + c.chunks.size();
    }
    // No provider: "not available" naming the identifier.
    ASSERT_TRUE(peer->sendPlist(Value("none"), QVDataTransferMessageTypeRequest));
    ASSERT_TRUE(peer->waitForCount(seen + 1));
    EXPECT_EQ(peer->raw()[seen].first, QVDataTransferMessageTypeNotAvailable);
    const auto answer = peer->raw()[seen].second;
    EXPECT_EQ(QVReadData::readDataWithBytesLength(answer.data(), answer.size())->propertyList(), Value("none"));
}

// A chunk copied ahead of the pause and refused by a full send queue is spent: the provider sends
// a fresh copy of the same bytes, in order, once the queue takes messages again.
TEST_F(DataTransferTest, RefusedPreparedChunksAreSentAgainAsFreshCopies) {
    pair.connect();
    auto server = QVService::serverServiceWithChannel<QVDataTransferService>(pair.serverChannel);
    auto peer = QVService::clientServiceWithChannel<RecordingPeer>(pair.clientChannel);
    auto provider = std::make_shared<QVDataTransferDataProvider>();
    const auto data = pattern(3900);  // chunks at 0, 1,300 (prepared) and 2,600 (prepared, last)
    provider->setDataForIdentifier(data, "d");
    server->registerDataProviderForIdentifier(provider, "d");

    // Refusals per chunk offset; each refused message object is remembered.
    std::map<size_t, int> refusalsLeft = {{1300, 1}, {2600, 2}};
    std::mutex lock;
    std::vector<const QVWriteData*> refused;
    auto transmitter = std::static_pointer_cast<QVStreamSocketRunTime>(pair.serverDriver->runTime)->transmitter();
    transmitter->setRefuseHookForTesting([&](const QVWriteData& message) {
        if (message.length() != QVMessageHeaderLength + QVDataTransferChunkLength) return false;
        std::lock_guard guard(lock);
        for (auto& [offset, left] : refusalsLeft) {
            if (left == 0 ||
                std::memcmp(message.bytes() + QVMessageHeaderLength, data.data() + offset, QVDataTransferChunkLength) != 0)
                continue;
            left -= 1;
            refused.push_back(&message);
            return true;
        }
        return false;
    });

    ASSERT_TRUE(peer->sendPlist(Value("d"), QVDataTransferMessageTypeRequest));
    ASSERT_TRUE(peer->waitForCount(2));
    time.advance(QVDataTransferPauseAfterFirstChunk);
    ASSERT_TRUE(peer->waitForCount(4));
    transmitter->setRefuseHookForTesting(nullptr);
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(refused.size(), 3u);
        EXPECT_EQ(refusalsLeft, (std::map<size_t, int>{{1300, 0}, {2600, 0}}));
    }
    const auto raw = peer->raw();
    ASSERT_EQ(raw.size(), 4u);
    const std::vector<std::pair<uint8_t, size_t>> chunks = {{4, 0}, {4, 1300}, {5, 2600}};
    for (size_t i = 0; i < chunks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(raw[1 + i].first, chunks[i].first);
        const auto begin = data.begin() + static_cast<std::ptrdiff_t>(chunks[i].second);
        EXPECT_EQ(raw[1 + i].second, std::vector<uint8_t>(begin, begin + QVDataTransferChunkLength));
    }
}

// Both roles: progress 1/3 and 2/3, never 1; the file appears whole; other channels flow while
// the provider pauses.
TEST_F(DataTransferTest, TransferReportsProgressAndWritesTheFile) {
    auto server = QVService::serverServiceWithChannel<QVDataTransferService>(pair.serverChannel);
    auto client = QVService::clientServiceWithChannel<QVDataTransferService>(pair.clientChannel);
    auto provider = std::make_shared<QVDataTransferDataProvider>();
    provider->setDataForIdentifier(pattern(3900), "x");
    server->registerDataProviderForIdentifier(provider, "x");

    // A second channel on the same lane.
    pair.connect();
    auto [otherPeer, otherSender] = secondChannel();

    const auto destination = dir.write("out.bin", "old contents");
    Outcome outcome;
    client->requestDataForIdentifierDestinationFilePathProgressBlockCompletionBlock("x", destination,
                                                                                    outcome.progressBlock(),
                                                                                    outcome.completionBlock());
    ASSERT_TRUE(runMainLoopUntil([&] { return !outcome.progress.empty(); }));
    EXPECT_EQ(readFile(destination), "old contents") << "the destination changes only when complete";
    // The provider now pauses; the receive thread still delivers other channels.
    ASSERT_TRUE(otherSender->sendBytes({1, 2, 3}, 7));
    ASSERT_TRUE(otherPeer->waitForCount(1));
    EXPECT_TRUE(outcome.completions.empty());

    time.advance(QVDataTransferPauseAfterFirstChunk);
    ASSERT_TRUE(outcome.waitForCompletion());
    EXPECT_EQ(outcome.progress, (std::vector<double>{1.0 / 3, 2.0 / 3}));
    ASSERT_EQ(outcome.completions.size(), 1u);
    EXPECT_FALSE(outcome.completions[0]);
    EXPECT_EQ(outcome.identifiers[0], "x");
    EXPECT_FALSE(outcome.offMain);
    EXPECT_EQ(readFile(destination), text(pattern(3900)));
    EXPECT_EQ(files(), std::vector<std::filesystem::path>{"out.bin"});
    EXPECT_FALSE(client->hasPendingRequest());
    // The replaced file is let go after the completion.
    EXPECT_TRUE(waitUntilReleased(destination));

    // An empty transfer completes at once with an empty file.
    provider->setDataForIdentifier({}, "empty");
    server->registerDataProviderForIdentifier(provider, "empty");
    Outcome empty;
    client->requestDataForIdentifierDestinationFilePathProgressBlockCompletionBlock("empty", destination, nullptr,
                                                                                    empty.completionBlock());
    ASSERT_TRUE(empty.waitForCompletion());
    EXPECT_FALSE(empty.completions[0]);
    EXPECT_EQ(readFile(destination), "");
    EXPECT_TRUE(waitUntilReleased(destination));
}

TEST_F(DataTransferTest, FailedRequestsCompleteOnceWithTheirCodes) {
    auto server = QVService::serverServiceWithChannel<RecordingPeer>(pair.serverChannel);
    auto client = QVService::clientServiceWithChannel<QVDataTransferService>(pair.clientChannel);
    const auto destination = dir.write("out.bin", "old");

    // Not connected: code 0 with its texts, on the main queue, nothing sent.
    Outcome offline;
    client->requestDataForIdentifierDestinationFilePathProgressBlockCompletionBlock("a", destination, nullptr,
                                                                                    offline.completionBlock());
    ASSERT_TRUE(offline.waitForCompletion());
    ASSERT_TRUE(offline.completions[0]);
    EXPECT_EQ(offline.completions[0]->domain, "QVDataTransferService");
    EXPECT_EQ(offline.code(), QVDataTransferErrorNotConnected);
    EXPECT_EQ(offline.completions[0]->description, "Quillon is not connected");
    EXPECT_EQ(offline.completions[0]->recoverySuggestion, "Make sure Quillon on your Mac and iOS device are connected.");
    EXPECT_EQ(offline.identifiers[0], "a");
    EXPECT_FALSE(offline.offMain);
    EXPECT_FALSE(client->hasPendingRequest());

    pair.connect();
    // Not available: code 1, and a later disconnect calls nothing again.
    Outcome missing;
    client->requestDataForIdentifierDestinationFilePathProgressBlockCompletionBlock("b", destination, nullptr,
                                                                                    missing.completionBlock());
    ASSERT_TRUE(server->waitForCount(1));
    EXPECT_EQ(server->raw()[0].first, QVDataTransferMessageTypeRequest) << "the first message is the second request";
    ASSERT_TRUE(server->sendPlist(Value("b"), QVDataTransferMessageTypeNotAvailable));
    ASSERT_TRUE(missing.waitForCompletion());
    EXPECT_EQ(missing.code(), QVDataTransferErrorNotAvailable);

    // A replaced request completes with code 4; the new one goes on.
    Outcome first, second;
    client->requestDataForIdentifierDestinationFilePathProgressBlockCompletionBlock("c", destination,
                                                                                    first.progressBlock(),
                                                                                    first.completionBlock());
    ASSERT_TRUE(server->waitForCount(2));
    server->sendHeader(Value("c"), Value(int64_t(2000)));
    ASSERT_TRUE(server->sendBytes(pattern(1300), QVDataTransferMessageTypeChunk));
    ASSERT_TRUE(runMainLoopUntil([&] { return !first.progress.empty(); }));
    client->requestDataForIdentifierDestinationFilePathProgressBlockCompletionBlock("d", destination,
                                                                                    second.progressBlock(),
                                                                                    second.completionBlock());
    ASSERT_TRUE(first.waitForCompletion());
    EXPECT_EQ(first.code(), QVDataTransferErrorReplaced);

    // A disconnect mid-transfer: code 2 once, no partial file, the old destination kept.
    ASSERT_TRUE(server->waitForCount(3));
    server->sendHeader(Value("d"), Value(int64_t(2000)));
    ASSERT_TRUE(server->sendBytes(pattern(1300), QVDataTransferMessageTypeChunk));
    ASSERT_TRUE(runMainLoopUntil([&] { return !second.progress.empty(); }));
    EXPECT_EQ(files().size(), 2u) << "the temporary file beside the destination";
    pair.disconnect();
    ASSERT_TRUE(second.waitForCompletion());
    EXPECT_EQ(second.code(), QVDataTransferErrorDisconnected);
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    for (const Outcome* o : {&missing, &first, &second}) EXPECT_EQ(o->completions.size(), 1u);
    EXPECT_EQ(readFile(destination), "old");
    EXPECT_EQ(files(), std::vector<std::filesystem::path>{"out.bin"});
}

// Sequences a hostile provider may send: each ends the request once with code 3 (or, with no
// request pending, does nothing), leaves no temporary file and keeps the old destination.
TEST_F(DataTransferTest, MalformedSequencesKeepTheOldDestination) {
    auto server = QVService::serverServiceWithChannel<RecordingPeer>(pair.serverChannel);
    auto client = QVService::clientServiceWithChannel<QVDataTransferService>(pair.clientChannel);
    client->setMaxReceiveLength(10'000);
    pair.connect();
    const auto destination = dir.write("out.bin", "old");

    using Step = std::function<void(RecordingPeer&)>;
    auto header = [](Value id, Value len) { return Step([=](RecordingPeer& p) { p.sendHeader(id, len); }); };
    auto chunk = [](uint8_t type, size_t n) {
        return Step([=](RecordingPeer& p) { ASSERT_TRUE(p.sendBytes(pattern(n), type)); });
    };
    auto raw = [](uint8_t type, Value v) { return Step([=](RecordingPeer& p) { ASSERT_TRUE(p.sendPlist(v, type)); }); };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"wrong ID", {header(Value("other"), Value(int64_t(10)))}},
        {"len over the cap", {header(Value("x"), Value(int64_t(10'001)))}},
        {"negative len", {header(Value("x"), Value(int64_t(-1)))}},
        {"len not an integer", {header(Value("x"), Value("10"))}},
        {"header not a dictionary", {raw(QVDataTransferMessageTypeHeader, Value("x"))}},
        {"oversize chunk", {header(Value("x"), Value(int64_t(3000))), chunk(4, 1301)}},
        {"oversize last chunk", {header(Value("x"), Value(int64_t(1301))), chunk(5, 1301)}},
        {"chunk past len", {header(Value("x"), Value(int64_t(1000))), chunk(4, 1001)}},
        {"chunk reaching len", {header(Value("x"), Value(int64_t(1300))), chunk(4, 1300)}},
        {"short total", {header(Value("x"), Value(int64_t(2600))), chunk(4, 1300), chunk(5, 1299)}},
        {"chunk before header", {chunk(4, 10)}},
        {"last chunk before header", {chunk(5, 10)}},
    };
    size_t requests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        client->requestDataForIdentifierDestinationFilePathProgressBlockCompletionBlock("x", destination, nullptr,
                                                                                        outcome.completionBlock());
        ASSERT_TRUE(server->waitForCount(++requests));
        for (const auto& step : c.steps) step(*server);
        ASSERT_TRUE(outcome.waitForCompletion());
        Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
        EXPECT_EQ(outcome.completions.size(), 1u);
        EXPECT_EQ(outcome.code(), QVDataTransferErrorMalformed);
        EXPECT_EQ(readFile(destination), "old");
        EXPECT_EQ(files(), std::vector<std::filesystem::path>{"out.bin"});
    }

    // With nothing pending, data is ignored (a message on another channel of the lane marks
    // its delivery); a second header starts over into a fresh file.
    auto [otherServer, otherClient] = secondChannel();
    server->sendHeader(Value("x"), Value(int64_t(5)));
    ASSERT_TRUE(server->sendBytes(pattern(5), QVDataTransferMessageTypeLastChunk));
    ASSERT_TRUE(server->sendPlist(Value("x"), QVDataTransferMessageTypeNotAvailable));
    ASSERT_TRUE(otherServer->sendBytes({1}, 1));
    ASSERT_TRUE(otherClient->waitForCount(1));
    EXPECT_EQ(readFile(destination), "old");
    Outcome restarted;
    client->requestDataForIdentifierDestinationFilePathProgressBlockCompletionBlock("x", destination, nullptr,
                                                                                    restarted.completionBlock());
    ASSERT_TRUE(server->waitForCount(++requests));
    EXPECT_EQ(files(), std::vector<std::filesystem::path>{"out.bin"});
    server->sendHeader(Value("x"), Value(int64_t(2000)));
    ASSERT_TRUE(server->sendBytes(std::vector<uint8_t>(1300, 'a'), QVDataTransferMessageTypeChunk));
    server->sendHeader(Value("x"), Value(int64_t(3)));
    ASSERT_TRUE(server->sendBytes({'n', 'e', 'w'}, QVDataTransferMessageTypeLastChunk));
    ASSERT_TRUE(restarted.waitForCompletion());
    EXPECT_FALSE(restarted.completions[0]);
    EXPECT_EQ(readFile(destination), "new");
    EXPECT_EQ(files(), std::vector<std::filesystem::path>{"out.bin"});
}

// Chunks arriving as one run (as the lane delivers what one receive brought) end exactly as
// they would one by one: the file is complete or the old destination stays, one completion,
// and what follows the end of a request is ignored.
TEST_F(DataTransferTest, RunsOfChunksEndAsSingleChunksWould) {
    auto client = QVService::clientServiceWithChannel<QVDataTransferService>(pair.clientChannel);
    const auto destination = dir.write("out.bin", "old");
    const auto data = pattern(5 * QVDataTransferChunkLength - 7);
    auto header = [&](size_t length) {
        Dictionary values{{"ID", Value("x")}, {"len", Value(uint64_t(length))}};
        auto written = QVWriteData::writeDataWithPropertyList(Value(std::move(values)));
        return QVReadData::readDataWithBytesLength(written->bytes(), written->length());
    };
    // Chunk i of data, cut to length n.
    auto chunk = [&](size_t i, size_t n) {
        return QVReadData::readDataWithBytesLength(data.data() + i * QVDataTransferChunkLength, n);
    };
    using Run = std::pair<uint8_t, std::vector<std::shared_ptr<QVReadData>>>;
    const size_t c = QVDataTransferChunkLength, lastLength = data.size() - 4 * c;
    struct Case {
        const char* name;
        std::vector<Run> runs;
        bool succeeds;
    };
    const std::vector<Case> cases = {
        {"whole", {{4, {chunk(0, c), chunk(1, c), chunk(2, c), chunk(3, c)}}, {5, {chunk(4, lastLength)}}}, true},
        {"oversize chunk mid-run", {{4, {chunk(0, c), chunk(1, c + 1), chunk(2, c)}}}, false},
        {"run reaching len", {{4, {chunk(0, c), chunk(1, c), chunk(2, c), chunk(3, c), chunk(4, lastLength)}}}, false},
        {"two last chunks", {{4, {chunk(0, c), chunk(1, c), chunk(2, c), chunk(3, c)}},
                             {5, {chunk(4, lastLength), chunk(4, lastLength)}}}, true},
        {"short last chunk", {{4, {chunk(0, c), chunk(1, c), chunk(2, c), chunk(3, c)}}, {5, {chunk(4, 1)}}}, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        dir.write("out.bin", "old");
        Outcome outcome;
        client->expectDataForIdentifierDestinationFilePathProgressBlockCompletionBlock(
            "x", destination, outcome.progressBlock(), outcome.completionBlock());
        client->streamDidReceiveMessageType(*header(data.size()), QVDataTransferMessageTypeHeader);
        for (const auto& [type, messages] : testCase.runs) client->streamDidReceiveMessagesType(messages, type);
        ASSERT_TRUE(outcome.waitForCompletion());
        Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
        EXPECT_EQ(outcome.completions.size(), 1u);
        EXPECT_FALSE(client->hasPendingRequest());
        if (testCase.succeeds) {
            EXPECT_FALSE(outcome.completions[0]);
            EXPECT_EQ(readFile(destination), text(data));
            ASSERT_FALSE(outcome.progress.empty());
            EXPECT_DOUBLE_EQ(outcome.progress.back(), double(4 * c) / double(data.size()));
        } else {
            EXPECT_EQ(outcome.code(), QVDataTransferErrorMalformed);
            EXPECT_EQ(readFile(destination), "old");
        }
        EXPECT_EQ(files(), std::vector<std::filesystem::path>{"out.bin"});
    }
}
