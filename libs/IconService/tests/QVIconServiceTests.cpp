#include <IconService/QVIconService.h>
#include <IconService/QVMacIconLookup.h>

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVCrashReporterLog.h>

#include <Platform/Workspace/RecordingFileIconBackend.h>
#include <QVTestSupport/TempFolder.h>

#include <QVTestSupport/LoopbackChannelPair.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace {

using Platform::Plist::Dictionary;
using Platform::Plist::Value;
using qv_test::ChannelPair;
using qv_test::logCount;
using qv_test::RawPeer;

// A 128 × 128 pattern as PNG, and as the RGBA pixels it decodes to.
std::vector<uint8_t> patternPNG(int seed) {
    std::vector<uint8_t> bgra(128 * 128 * 4);
    for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = uint8_t(i * 13 + seed);
    return *QVPngDataForBuffer(bgra.data(), 128, 128, 128 * 4);
}
std::vector<uint8_t> pixels(const std::vector<uint8_t>& png) { return QVImageFromData(png)->pixels; }

struct Observer : QVIconObserver {
    std::vector<std::pair<std::shared_ptr<QVImage>, std::string>> heard;
    void iconServiceReceivedIconForPath(const std::shared_ptr<QVImage>& icon, const std::string& path) override {
        heard.emplace_back(icon, path);
    }
};

std::filesystem::path cacheFile(const std::string& path, const std::string& version) {
    return *QVCachesSubDirectoryFilePath("Icons", QVIconService::cacheFileName(path, version));
}

// Waits in real time without running the main loop.
bool waitWithoutMainLoop(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class IconServiceTest : public ::testing::Test {
protected:
    // The Mac's lookup over the workspace's recording back end: one pattern for every file.
    void SetUp() override {
        QVCrashReporterLogClear();
        workspace->setAnswer([png = png](const auto&) { return png; });
        Platform::Workspace::setFileIconBackend(workspace);
    }
    void TearDown() override {
        Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
        Platform::Workspace::setFileIconBackend(nullptr);
    }
    std::vector<std::string> lookedUp() const {
        std::vector<std::string> paths;
        for (const auto& request : workspace->requests()) paths.push_back(request.path);
        return paths;
    }

    TempFolder dir;
    const std::vector<uint8_t> png = patternPNG(0);
    std::shared_ptr<Platform::Workspace::RecordingFileIconBackend> workspace =
        std::make_shared<Platform::Workspace::RecordingFileIconBackend>();
    std::shared_ptr<QVMacIconLookup> lookup = std::make_shared<QVMacIconLookup>();
    ChannelPair pair{QVChannelIcon};
};

}  // namespace

TEST(QVIconServiceNames, CacheFileNameIsTheDigestOfPathAndVersion) {
    // SHA-1 of "/Applications/Safari.app-1".
    EXPECT_EQ(QVIconService::cacheFileName("/Applications/Safari.app", "1"), "2BCF69FD7322C867F4C41757CC5FE652D1087C85.png");
    EXPECT_EQ(QVIconService::cacheFileName("/a", "1").size(), 44u);
    EXPECT_NE(QVIconService::cacheFileName("/a", "1"), QVIconService::cacheFileName("/a", "2"));
}

// The client: a request, then the memory cache, then (service made again) the disk cache.
TEST_F(IconServiceTest, ClientCachesInMemoryAndOnDisk) {
    auto server = QVIconService::serverServiceWithChannelIconLookup(pair.serverChannel, lookup);
    auto client = QVIconService::clientServiceWithChannel(pair.clientChannel);
    auto observer = std::make_shared<Observer>();
    client->addIconObserver(observer);
    pair.connect();
    const std::string app = (dir.path() / "Thing.desktop").string();

    EXPECT_FALSE(client->requestIconAtPathVersion(app, "1"));
    ASSERT_TRUE(runMainLoopUntil([&] { return !observer->heard.empty(); }));
    EXPECT_EQ(observer->heard[0].second, app);
    EXPECT_EQ(observer->heard[0].first->pixels, pixels(png));
    EXPECT_TRUE(std::filesystem::is_regular_file(cacheFile(app, "1")));

    auto fromMemory = client->requestIconAtPathVersion(app, "1");
    ASSERT_TRUE(fromMemory);
    EXPECT_EQ(fromMemory->pixels, pixels(png));

    client = QVIconService::clientServiceWithChannel(pair.clientChannel);
    EXPECT_EQ(client->iconCache().count(), 0u);
    auto fromDisk = client->requestIconAtPathVersion(app, "1");
    ASSERT_TRUE(fromDisk);
    EXPECT_EQ(fromDisk->pixels, pixels(png));
    EXPECT_EQ(client->iconCache().count(), 1u);

    // No version and "Unknown" share one file; another version is another file.
    client->addIconObserver(observer);
    EXPECT_FALSE(client->requestIconAtPathVersion(app, std::nullopt));
    ASSERT_TRUE(runMainLoopUntil([&] { return observer->heard.size() == 2; }));
    EXPECT_TRUE(std::filesystem::is_regular_file(cacheFile(app, "Unknown")));
    EXPECT_TRUE(client->requestIconAtPathVersion(app, "Unknown"));
    EXPECT_FALSE(client->requestIconAtPathVersion(app, "2"));
    ASSERT_TRUE(runMainLoopUntil([&] { return observer->heard.size() == 3; }));
    EXPECT_TRUE(std::filesystem::is_regular_file(cacheFile(app, "2")));
    EXPECT_NE(cacheFile(app, "2"), cacheFile(app, "1"));
    EXPECT_EQ(lookedUp().size(), 3u) << "the cache hits sent nothing";
    EXPECT_FALSE(client->requestIconAtPathVersion("", "1"));
}

// Responses without a PNG icon change nothing and tell no one; datagrams are refused.
TEST_F(IconServiceTest, ClientRefusesResponsesWithoutAPNG) {
    auto peer = QVService::serverServiceWithChannel<RawPeer>(pair.serverChannel);
    auto client = QVIconService::clientServiceWithChannel(pair.clientChannel);
    auto observer = std::make_shared<Observer>();
    client->addIconObserver(observer);
    const std::string path = (dir.path() / "doc").string();
    const Platform::Plist::Data good = png;
    Platform::Plist::Data wide = good;
    wide[16] = 0x7F;  // IHDR width far past any icon
    std::vector<uint8_t> rgb(128 * 128 * 4, 90);
    const auto jpeg = *QVJpegDataForBuffer(rgb.data(), 128, 128);
    const std::vector<Value> icons = {Value(Platform::Plist::Data{1, 2, 3}), Value(jpeg), Value(wide), Value("not data")};
    for (const auto& icon : icons)
        ASSERT_TRUE(peer->sendPlist(Value(Dictionary{{"path", Value(path)}, {"version", Value("1")}, {"icon", icon}}),
                                    QVIconServiceMessageTypeResponse));
    ASSERT_TRUE(peer->sendPlist(Value(Dictionary{{"path", Value(path)}, {"icon", Value(good)}}),
                                QVIconServiceMessageTypeResponse));
    // A good response last: once it is heard, the others have been handled.
    ASSERT_TRUE(peer->sendPlist(Value(Dictionary{{"path", Value(path)}, {"version", Value("2")}, {"icon", Value(good)}}),
                                QVIconServiceMessageTypeResponse));
    ASSERT_TRUE(runMainLoopUntil([&] { return !observer->heard.empty(); }));
    EXPECT_EQ(observer->heard.size(), 1u);
    EXPECT_EQ(client->iconCache().count(), 1u);
    EXPECT_FALSE(std::filesystem::exists(cacheFile(path, "1")));
    EXPECT_FALSE(std::filesystem::exists(cacheFile(path, "Unknown")));
    EXPECT_TRUE(std::filesystem::exists(cacheFile(path, "2")));

    auto datagram = QVReadData::readDataWithBytesLength("x", 1);
    client->dgramDidReceiveMessageType(*datagram, 0);
    EXPECT_EQ(logCount("The Icon Service shouldn't use dgrams!"), 1);
}

// At most 64 messages wait for the main loop, which draws one icon a turn and runs its other work
// in between; a disconnect with requests waiting does not hang.
TEST_F(IconServiceTest, QueuedRequestsAreBoundedAndTakeOneMainLoopTurnEach) {
    auto server = QVIconService::serverServiceWithChannelIconLookup(pair.serverChannel, lookup);
    auto peer = QVService::clientServiceWithChannel<RawPeer>(pair.clientChannel);
    pair.connect();
    for (size_t i = 0; i <= QVIconServiceMaxQueuedMessages; ++i)
        ASSERT_TRUE(peer->sendPlist(Value(Dictionary{{"path", Value("/p" + std::to_string(i))}}), QVIconServiceMessageTypeRequest));
    ASSERT_TRUE(waitWithoutMainLoop([] { return logCount("Icon Service dropped a message of type 0: 64 waiting") == 1; }));
    EXPECT_EQ(server->queuedMessageCount(), QVIconServiceMaxQueuedMessages);
    // Work posted behind the flood runs after the first icon, not after the 64th.
    std::optional<size_t> drawnBefore;
    Platform::RunLoop::main().post([&] { drawnBefore = lookedUp().size(); });
    pair.disconnect();
    ASSERT_TRUE(runMainLoopUntil([&] { return server->queuedMessageCount() == 0 && drawnBefore; }));
    EXPECT_EQ(drawnBefore, 1u);
    ASSERT_EQ(lookedUp().size(), QVIconServiceMaxQueuedMessages);
    EXPECT_EQ(lookedUp().back(), "/p63");
}
