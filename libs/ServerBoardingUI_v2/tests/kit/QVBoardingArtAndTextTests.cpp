// The panes' pictures (drawings rendered at one and two pixels per point), texts that fit their
// fields at the pinned fonts, and the whole splash window pixel for pixel.
#include "BoardingKitSupport.h"
#include "QVBoardingGallery.h"

#include <KitTestSupport.h>

#include <ServerBoardingUI_v2/JXErrorViewController.h>
#include <ServerBoardingUI_v2/QVBoardingNetwork.h>
#include <L10n/QVLocalizedString.h>
#include <ServerBoardingUI_v2/QVBoardingStrings.h>
#include <ServerBoardingUI_v2/QVFirstTimePanes.h>
#include <ServerBoardingUI_v2/QVManualWiFiViewController.h>
#include <ServerBoardingUI_v2/QVSplashWindowController.h>
#include <ServerBoardingUI_v2/QVTamrinBoardingPaneFactory.h>
#include <ServerBoardingUI_v2/QVViewAnimation.h>

#include <Platform/Device/JXConstants.h>
#include <Platform/Kit/TextFit.h>
#include <Platform/Kit/Window.h>

#include <QCheckBox>
#include <QFile>
#include <QFontMetrics>
#include <QPushButton>
#include <QRegularExpression>

#include <climits>
#include <filesystem>
#include <set>

namespace {

std::vector<std::string> filesWithExtension(const std::filesystem::path& folder, const std::string& extension) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == extension) names.push_back(entry.path().stem().string());
    return names;
}

bool hasVisiblePixels(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) return true;
    return false;
}

// The texts of a pane's shown widgets that do not fit their fields, as the program's own watch
// measures them.
std::vector<std::string> clippedTexts(QWidget& pane) {
    std::vector<std::string> clipped;
    for (const Platform::Kit::ClippedText& text : Platform::Kit::clippedTexts(pane)) clipped.push_back(describe(text));
    return clipped;
}

struct FixedNetwork final : Platform::Net::WirelessLink {
    double transmitRateMbps() const override { return 0; }
    NetworkStatus networkStatus() const override { return {1, std::string("Studio")}; }
};

struct ArtAndTextTest : BoardingKitTest {
    void SetUp() override {
        BoardingKitTest::SetUp();
        QVBoardingNetwork::setWirelessLinkForTesting(std::make_shared<FixedNetwork>());
        QVBoardingNetwork::setReachabilityFactoryForTesting([] { return std::make_shared<Platform::Net::FakeReachability>(true); });
        QVQRCodeImageRep::Sources sources;
        sources.hostName = [] { return std::optional<std::string>("studio"); };
        sources.interfaces = [] { return QVQRCodeInterfaces{{"wlan0", "10.77.0.1"}}; };
        sources.secret = [] { return std::optional<std::string>("secret"); };
        sources.isWireless = [](std::string_view name) { return name == "wlan0"; };
        QVManualWiFiViewController::setSourcesForTesting(sources);
    }
    void TearDown() override {
        QVManualWiFiViewController::setSourcesForTesting(std::nullopt);
        QVBoardingNetwork::setWirelessLinkForTesting(nullptr);
        QVBoardingNetwork::setReachabilityFactoryForTesting(nullptr);
        BoardingKitTest::TearDown();
    }
};

}  // namespace

TEST_F(ArtAndTextTest, EveryPictureTheFilesAndPanesNameIsADrawingAtOneAndTwoTimes) {
    const auto folder = QVBoardingViewController::resourceFolder();
    ASSERT_TRUE(folder);
    const auto drawings = filesWithExtension(*folder, ".svg");
    // The pictures named in code, and every picture an interface file names.
    std::set<std::string> named = {"BoardingLogo-Vavivoruv", "BoardingLogo-Zidudariz", "BoardingHeroImage-Quenna",
                                   "BoardingHeroImage-Dovrika", "BoardingDevices", "BoardingDevices-Vireo",
                                   "discovery-wifi", "discovery-wifi-off", "discovery-wired", "discovery-wired-off", "BoardingSuccess", "BoardingErrorIcon",
                                   "BoardingConnectWiFi", "BoardingConnectUSB"};
    for (const std::string& file : filesWithExtension(*folder, ".ui")) {
        QFile ui(QString::fromStdString((*folder / (file + ".ui")).string()));
        ASSERT_TRUE(ui.open(QIODevice::ReadOnly));
        const QString content = QString::fromUtf8(ui.readAll());
        QRegularExpression property("name=\"imageName\"[^>]*>\\s*<string>([^<]+)</string>");
        for (auto match = property.globalMatch(content); match.hasNext();) named.insert(match.next().captured(1).toStdString());
    }
    for (const std::string& name : named) {
        SCOPED_TRACE(name);
        const bool drawn = std::find(drawings.begin(), drawings.end(), name) != drawings.end();
        const QImage one = QVBoardingViewController::imageNamed(name, 1);
        ASSERT_FALSE(one.isNull());
        if (!drawn) continue;  // one of the remaining bitmaps of the display device's panes
        const QImage two = QVBoardingViewController::imageNamed(name, 2);
        EXPECT_EQ(two.size(), one.size() * 2);
        EXPECT_EQ(one.devicePixelRatio(), 1.0);
        EXPECT_EQ(two.devicePixelRatio(), 2.0);
        EXPECT_EQ(two.deviceIndependentSize(), one.deviceIndependentSize());
        EXPECT_TRUE(hasVisiblePixels(one));
        EXPECT_TRUE(hasVisiblePixels(two));
    }
    // Every tablet-product picture is a drawing.
    for (const char* name : {"BoardingLogo-Vavivoruv", "BoardingHeroImage-Quenna", "BoardingDevices", "BoardingConnectWiFi",
                             "BoardingConnectUSB"})
        EXPECT_NE(std::find(drawings.begin(), drawings.end(), name), drawings.end()) << name;
    // Offscreen screens have one pixel per point.
    EXPECT_EQ(QVBoardingViewController::artScale(), 1);
    EXPECT_TRUE(QVBoardingViewController::imageNamed("NoSuchPicture").isNull());
}

TEST_F(ArtAndTextTest, NoTextIsClippedInAnyPaneOfAnyEdition) {
    for (const char* edition : {"classic", "vireo", "nexel"}) {
        QVBoardingEdition::setCurrent(QVGalleryEditionNamed(edition));
        for (const auto& gallery : QVGalleryPanes()) {
            SCOPED_TRACE(std::string(edition) + "-" + gallery.name);
            auto pane = gallery.make();
            QWidget* view = pane->view();
            ASSERT_TRUE(view);
            view->ensurePolished();
            EXPECT_EQ(clippedTexts(*view), std::vector<std::string>{});
            pane->shutdown();
        }
    }
}

TEST_F(ArtAndTextTest, UnsetLinksAndUnsetSupportAddressesAreLeftOut) {
    auto getApp = QVBoardingViewController::make<QVGetAppViewController>();
    ASSERT_TRUE(getApp->view() && getApp->appURLTextField());
    EXPECT_FALSE(getApp->appURLTextField()->isVisibleTo(getApp->view()));
    QVBoardingEdition::setCurrent(nexelEdition());
    auto error = JXErrorViewController::initWithErrorDescription("The display did not pass its set-up checks.");
    error->setCriticalError(true);
    ASSERT_TRUE(error->view() && error->supportEmailButton());
    EXPECT_EQ(error->supportEmailButton()->text().toStdString(), "No support address is set");
    EXPECT_FALSE(error->supportEmailButton()->isEnabled());
}

TEST_F(ArtAndTextTest, AStageErrorSaysWhatFailedAndWhyNotThatTheDisplayIsUnplugged) {
    QVBoardingEdition::setCurrent(nexelEdition());
    const QVError doesNotFit{JXDeviceErrorDomain, JXDeviceErrorDoesNotFit, "The display does not fit on the desktop"};
    EXPECT_EQ(QVNexelBoardingErrorText(doesNotFit), QVLocalizedString("serverBoardingNexelError/doesNotFit"));
    EXPECT_NE(QVNexelBoardingErrorText(doesNotFit).find("no room"), std::string::npos);
    EXPECT_EQ(QVNexelBoardingErrorText(QVError{JXDeviceErrorDomain, 1, "Other"}), "Other");
    EXPECT_EQ(QVNexelBoardingErrorText(QVError{"Elsewhere", JXDeviceErrorDoesNotFit, "Other"}), "Other");

    // The live path: the session's error keeps the device's text under its own domain; the
    // step's error behind it names the cause. The pane is the one the coordinator's factory makes.
    const QVError sessionError{"QVNexelSession", 0, doesNotFit.description};
    EXPECT_EQ(QVNexelBoardingErrorText(sessionError), doesNotFit.description);
    EXPECT_EQ(QVNexelBoardingErrorText(sessionError, doesNotFit), QVLocalizedString("serverBoardingNexelError/doesNotFit"));
    auto made = QVTamrinBoardingPaneFactory::standard()->errorPane(QVNexelBoardingErrorText(sessionError, doesNotFit), false, false);
    auto stage = std::dynamic_pointer_cast<JXErrorViewController>(made);
    ASSERT_TRUE(stage && stage->view());
    EXPECT_EQ(stage->titleTextField()->text().toStdString(), "Display not turned on");
    EXPECT_EQ(stage->deviceImageView()->property("imageName").toString(), "BoardingErrorIcon");
    EXPECT_TRUE(stage->errorDescriptionTextField()->isVisibleTo(stage->view()));
    EXPECT_EQ(clippedTexts(*stage->view()), std::vector<std::string>{});
    EXPECT_MATCHES_GOLDEN(QVGalleryRenderPaneAt(stage, {650, 400}), "stage-error-does-not-fit");

    // A replug request keeps the unplugged picture and texts.
    auto replug = JXErrorViewController::initWithErrorDescription("Plug it in again.");
    replug->setDismissOnReplug(true);
    ASSERT_TRUE(replug->view());
    EXPECT_NE(replug->titleTextField()->text().toStdString(), "Display not turned on");
    EXPECT_NE(replug->deviceImageView()->property("imageName").toString(), "BoardingErrorIcon");
}

TEST_F(ArtAndTextTest, TheWholeSplashWindowOfEachTabletPane) {
    // Every pane of the tablet product, and the display product's later-launch window.
    for (const char* edition : {"classic", "nexel"}) {
        QVBoardingEdition::setCurrent(QVGalleryEditionNamed(edition));
        for (const auto& gallery : QVGalleryPanes()) {
            if (std::string(edition) == "nexel" && gallery.name != "discovery") continue;
            SCOPED_TRACE(std::string(edition) + "-" + gallery.name);
            auto pane = gallery.make();
            Platform::Size size = pane->expectedSize();
            if (gallery.name == "discovery") size = {650, 400};
            QVSplashWindowController controller(size);
            controller.setCloseButtonHidden(pane->closeButtonHidden());
            controller.setRootViewController(pane);
            QWidget* window = controller.window().widget();
            ASSERT_TRUE(window);
            const QImage image = renderedWidget(*window);
            EXPECT_EQ(image.size(), QSize(int(size.width), int(size.height)));
            EXPECT_MATCHES_GOLDEN(image, std::string("window-") + edition + "-" + gallery.name);
            pane->shutdown();
        }
    }
}
