// The server drawing from a private icon theme under Qt's offscreen platform (Qt's own worker
// threads are not instrumented, so these stay out of the ThreadSanitizer run).
#include <IconService/QVIconService.h>
#include <IconService/QVMacIconLookup.h>

#include "FileIconTestTheme.h"

#include <QVTestSupport/LoopbackChannelPair.h>

#include <gtest/gtest.h>

#include <QImage>

namespace {

using Platform::Plist::Dictionary;
using Platform::Plist::Value;
using qv_test::ChannelPair;
using qv_test::RawPeer;

// The image's pixels as straight-alpha RGBA bytes, as QVImage holds them.
std::vector<uint8_t> rgba(const QImage& image) {
    const QImage converted = image.convertToFormat(QImage::Format_RGBA8888);
    std::vector<uint8_t> bytes;
    for (int y = 0; y < converted.height(); ++y)
        bytes.insert(bytes.end(), converted.constScanLine(y), converted.constScanLine(y) + converted.width() * 4);
    return bytes;
}

class IconServiceTest : public ::testing::Test {
protected:
    void TearDown() override { Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0)); }

    FileIconTestTheme theme;
    ChannelPair pair{QVChannelIcon};
};

}  // namespace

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

