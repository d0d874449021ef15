#include <IconService/QVIconService.h>
#include <IconService/QVMacIconLookup.h>

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVCrashReporterLog.h>

#include "FileIconTestTheme.h"

#include <QVTestSupport/LoopbackChannelPair.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <chrono>
#include <thread>

namespace {

using Platform::Plist::Dictionary;
using Platform::Plist::Value;
using qv_test::ChannelPair;
using qv_test::logCount;
using qv_test::RawPeer;

// The Mac's lookup, counting what it is asked.
struct CountingLookup : QVIconLookupProtocol {
    QVMacIconLookup mac;
    std::vector<std::string> paths;
    std::optional<std::vector<uint8_t>> pngIconDataForPathWithPixelSize(const std::string& path, double width,
                                                                        double height) override {
        paths.push_back(path);
        return mac.pngIconDataForPathWithPixelSize(path, width, height);
    }
};

struct Observer : QVIconObserver {
    std::vector<std::pair<std::shared_ptr<QVImage>, std::string>> heard;
    void iconServiceReceivedIconForPath(const std::shared_ptr<QVImage>& icon, const std::string& path) override {
        heard.emplace_back(icon, path);
    }
};

// The image's pixels as straight-alpha RGBA bytes, as QVImage holds them.
std::vector<uint8_t> rgba(const QImage& image) {
    const QImage converted = image.convertToFormat(QImage::Format_RGBA8888);
    std::vector<uint8_t> bytes;
    for (int y = 0; y < converted.height(); ++y)
        bytes.insert(bytes.end(), converted.constScanLine(y), converted.constScanLine(y) + converted.width() * 4);
    return bytes;
}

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
    void SetUp() override { QVCrashReporterLogClear(); }
    void TearDown() override { Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0)); }

    FileIconTestTheme theme;
    ChannelPair pair{QVChannelIcon};
};

}  // namespace

TEST(QVIconServiceNames, CacheFileNameIsTheDigestOfPathAndVersion) {
    // SHA-1 of "/Applications/Safari.app-1".
    EXPECT_EQ(QVIconService::cacheFileName("/Applications/Safari.app", "1"), "2BCF69FD7322C867F4C41757CC5FE652D1087C85.png");
    EXPECT_EQ(QVIconService::cacheFileName("/a", "1").size(), 44u);
    EXPECT_NE(QVIconService::cacheFileName("/a", "1"), QVIconService::cacheFileName("/a", "2"));
}

// The server's answers: path and version as asked, the theme's image at 128 × 128.
TEST_F(IconServiceTest, ServerAnswersWithTheDrawnIcon) {
    auto server = QVIconService::serverServiceWithChannelIconLookup(pair.serverChannel, std::make_shared<QVMacIconLookup>());
    auto peer = QVService::clientServiceWithChannel<RawPeer>(pair.clientChannel);
    struct Case {
        Dictionary request;
        std::string version;
        const QImage* expected;
    };
    const std::string app = theme.desktopApp().string();
    const std::vector<Case> cases = {
        {{{"path", Value(app)}, {"version", Value("1")}}, "1", &theme.appIcon()},
        {{{"path", Value(theme.plainFolder().string())}, {"version", Value("2")}}, "2", &theme.folderIcon()},
        {{{"path", Value((theme.folder() / "missing").string())}, {"version", Value("3")}}, "3", &theme.genericIcon()},
        {{{"path", Value(app)}}, "Unknown", &theme.appIcon()},
    };
    // Ignored: no path, a path too long, a response sent to the server.
    ASSERT_TRUE(peer->sendPlist(Value(Dictionary{{"version", Value("1")}}), QVIconServiceMessageTypeRequest));
    ASSERT_TRUE(peer->sendPlist(Value(Dictionary{{"path", Value(std::string(4097, 'a'))}}), QVIconServiceMessageTypeRequest));
    ASSERT_TRUE(peer->sendPlist(Value(Dictionary{{"path", Value(app)}}), QVIconServiceMessageTypeResponse));
    size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        ASSERT_TRUE(peer->sendPlist(Value(c.request), QVIconServiceMessageTypeRequest));
        const auto [type, response] = peer->waitForMessage(++n);
        EXPECT_EQ(type, QVIconServiceMessageTypeResponse);
        ASSERT_TRUE(response.dictionary());
        EXPECT_EQ(response.find("path")->string() ? *response.find("path")->string() : "", *c.request.at("path").string());
        EXPECT_EQ(*response.find("version"), Value(c.version));
        ASSERT_TRUE(response.find("icon") && response.find("icon")->data());
        auto image = QVIconService::imageFromPNGData(*response.find("icon")->data());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 128u);
        EXPECT_EQ(image->height, 128u);
        EXPECT_EQ(image->pixels, rgba(*c.expected));
    }
    EXPECT_EQ(peer->received().size(), cases.size());
}

// The client: a request, then the memory cache, then (service made again) the disk cache.
TEST_F(IconServiceTest, ClientCachesInMemoryAndOnDisk) {
    auto lookup = std::make_shared<CountingLookup>();
    auto server = QVIconService::serverServiceWithChannelIconLookup(pair.serverChannel, lookup);
    auto client = QVIconService::clientServiceWithChannel(pair.clientChannel);
    auto observer = std::make_shared<Observer>();
    client->addIconObserver(observer);
    pair.connect();
    const std::string app = theme.desktopApp().string();

    EXPECT_FALSE(client->requestIconAtPathVersion(app, "1"));
    ASSERT_TRUE(runMainLoopUntil([&] { return !observer->heard.empty(); }));
    EXPECT_EQ(observer->heard[0].second, app);
    EXPECT_EQ(observer->heard[0].first->pixels, rgba(theme.appIcon()));
    EXPECT_TRUE(std::filesystem::is_regular_file(cacheFile(app, "1")));

    auto fromMemory = client->requestIconAtPathVersion(app, "1");
    ASSERT_TRUE(fromMemory);
    EXPECT_EQ(fromMemory->pixels, rgba(theme.appIcon()));

    client = QVIconService::clientServiceWithChannel(pair.clientChannel);
    EXPECT_EQ(client->iconCache().count(), 0u);
    auto fromDisk = client->requestIconAtPathVersion(app, "1");
    ASSERT_TRUE(fromDisk);
    EXPECT_EQ(fromDisk->pixels, rgba(theme.appIcon()));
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
    EXPECT_EQ(lookup->paths.size(), 3u) << "the cache hits sent nothing";
    EXPECT_FALSE(client->requestIconAtPathVersion("", "1"));
}

// Responses without a PNG icon change nothing and tell no one; datagrams are refused.
TEST_F(IconServiceTest, ClientRefusesResponsesWithoutAPNG) {
    auto peer = QVService::serverServiceWithChannel<RawPeer>(pair.serverChannel);
    auto client = QVIconService::clientServiceWithChannel(pair.clientChannel);
    auto observer = std::make_shared<Observer>();
    client->addIconObserver(observer);
    const std::string path = (theme.folder() / "doc").string();
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        theme.appIcon().save(&buffer, "PNG");
    }
    const Platform::Plist::Data good(png.begin(), png.end());
    Platform::Plist::Data wide = good;
    wide[16] = 0x7F;  // IHDR width far past any icon
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        theme.appIcon().save(&buffer, "JPEG");
    }
    const std::vector<Value> icons = {Value(Platform::Plist::Data{1, 2, 3}), Value(Platform::Plist::Data(jpeg.begin(), jpeg.end())),
                                      Value(wide), Value("not data")};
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

// At most 64 messages wait for the main loop; a disconnect with requests waiting does not hang.
TEST_F(IconServiceTest, QueuedRequestsAreBounded) {
    auto lookup = std::make_shared<CountingLookup>();
    auto server = QVIconService::serverServiceWithChannelIconLookup(pair.serverChannel, lookup);
    auto peer = QVService::clientServiceWithChannel<RawPeer>(pair.clientChannel);
    pair.connect();
    for (size_t i = 0; i <= QVIconServiceMaxQueuedMessages; ++i)
        ASSERT_TRUE(peer->sendPlist(Value(Dictionary{{"path", Value("/p" + std::to_string(i))}}), QVIconServiceMessageTypeRequest));
    ASSERT_TRUE(waitWithoutMainLoop([] { return logCount("Icon Service dropped a message of type 0: 64 waiting") == 1; }));
    EXPECT_EQ(server->queuedMessageCount(), QVIconServiceMaxQueuedMessages);
    pair.disconnect();
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
    EXPECT_EQ(server->queuedMessageCount(), 0u);
    ASSERT_EQ(lookup->paths.size(), QVIconServiceMaxQueuedMessages);
    EXPECT_EQ(lookup->paths.back(), "/p63");
}
