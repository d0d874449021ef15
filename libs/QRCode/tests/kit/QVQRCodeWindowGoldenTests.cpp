// The manual-pairing window as the user sees it, with a code and without a connection.
#include <QRCode/QVQRCodeServerWindowController.h>

#include <gtest/gtest.h>

#include "KitTestSupport.h"

namespace {

QVQRCodeImageRep::Sources fixedSources(QVQRCodeInterfaces interfaces) {
    return {[] { return std::optional<std::string>("studio-mac"); }, [interfaces] { return interfaces; },
            [] { return std::optional<std::string>("1234-5678-9012-3456"); },
            [](std::string_view name) { return name == "wlan0"; }};
}

TEST(QVQRCodeWindowGolden, WithACodeAndWithoutAConnection) {
    QVQRCodeServerWindowController window(fixedSources({{"eth0", "10.0.0.2"}, {"wlan0", "192.168.1.20"}}));
    window.showWindow();
    EXPECT_MATCHES_GOLDEN(renderedWidget(window), "QVQRCodeWindow");

    QVQRCodeServerWindowController offline(fixedSources({}));
    offline.showWindow();
    EXPECT_MATCHES_GOLDEN(renderedWidget(offline), "QVQRCodeWindowNoConnection");
}

}  // namespace
