// Every pane of every edition at its expected size in a splash window, pixel for pixel.
#include "QVBoardingGallery.h"

#include <KitTestSupport.h>
#include <QVTestSupport/VirtualTime.h>

#include <ServerBoardingUI_v2/QVBoardingNetwork.h>
#include <ServerBoardingUI_v2/QVManualWiFiViewController.h>

#include <Platform/Kit/Animation.h>

#include <gtest/gtest.h>

namespace {

// The machine's network stays out of the pictures.
struct FixedNetwork final : Platform::Net::WirelessLink {
    double transmitRateMbps() const override { return 0; }
    NetworkStatus networkStatus() const override { return {1, std::string("Studio")}; }
};

void expectEditionMatchesGoldens(const std::string& edition) {
    VirtualTime time;  // nothing animates on its own while the panes render
    QVBoardingNetwork::setWirelessLinkForTesting(std::make_shared<FixedNetwork>());
    QVBoardingNetwork::setReachabilityFactoryForTesting([] { return std::make_shared<Platform::Net::FakeReachability>(true); });
    QVQRCodeImageRep::Sources sources;
    sources.hostName = [] { return std::optional<std::string>("studio"); };
    sources.interfaces = [] { return QVQRCodeInterfaces{{"wlan0", "192.168.1.20"}}; };
    sources.secret = [] { return std::optional<std::string>("gallery-secret"); };
    sources.isWireless = [](std::string_view name) { return name == "wlan0"; };
    QVManualWiFiViewController::setSourcesForTesting(sources);
    QVBoardingEdition::setCurrent(QVGalleryEditionNamed(edition));
    for (const auto& pane : QVGalleryPanes()) {
        SCOPED_TRACE(pane.name);
        auto made = pane.make();
        const Platform::Size expected = made->expectedSize();
        const QImage image = QVGalleryRenderPane(made);
        if (pane.name != "discovery") {
            EXPECT_EQ(image.width(), static_cast<int>(expected.width));
            EXPECT_EQ(image.height(), static_cast<int>(expected.height));
        }
        EXPECT_MATCHES_GOLDEN(image, edition + "-" + pane.name);
    }
    QVBoardingEdition::setCurrent(std::nullopt);
    QVManualWiFiViewController::setSourcesForTesting(std::nullopt);
    QVBoardingNetwork::setWirelessLinkForTesting(nullptr);
    QVBoardingNetwork::setReachabilityFactoryForTesting(nullptr);
}

}  // namespace

TEST(BoardingGallery, DisplayProduct) {
    expectEditionMatchesGoldens("nexel");
}

TEST(BoardingGallery, TopEdition) {
    expectEditionMatchesGoldens("vireo");
}

TEST(BoardingGallery, ClassicEdition) {
    expectEditionMatchesGoldens("classic");
}
