// The manual-pairing window as the user sees it in the program (its identity and English table):
// with a code, with a long host name, without a network address, and a code that appears once an
// address does.
#include <QRCode/QVQRCodeServerWindowController.h>

#include <QLabel>
#include <QFontMetrics>
#include <gtest/gtest.h>

#include <QVTestSupport/VirtualTime.h>

#include <memory>

#include "KitTestSupport.h"

namespace {

QVQRCodeImageRep::Sources fixedSources(std::shared_ptr<QVQRCodeInterfaces> interfaces, std::string host = "studio-pc") {
    return {[host] { return std::optional<std::string>(host); }, [interfaces] { return *interfaces; },
            [] { return std::optional<std::string>("1234-5678-9012-3456"); },
            [](std::string_view name) { return name == "wlan0"; }};
}

QVQRCodeImageRep::Sources fixedSources(QVQRCodeInterfaces interfaces, std::string host = "studio-pc") {
    return fixedSources(std::make_shared<QVQRCodeInterfaces>(std::move(interfaces)), std::move(host));
}

TEST(QVQRCodeWindowGolden, WithACodeItSaysWhatToDoAndKeepsTheTextInsideItsMargins) {
    QVQRCodeServerWindowController window(fixedSources({{"eth0", "10.0.0.2"}, {"wlan0", "192.168.1.20"}}));
    window.showWindow();
    EXPECT_EQ(window.windowTitle(), "Manual Connection");
    EXPECT_TRUE(window.instructionsField()->text().contains("scan this code"));
    EXPECT_EQ(window.addressField()->text(), "This computer’s address: 192.168.1.20");
    EXPECT_EQ(window.payloadField()->toolTip(), "NexelView/2/studio-pc/1234-5678-9012-3456/10.0.0.2/192.168.1.20/");
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&window)) continue;
        const QRect area = label->geometry();
        EXPECT_GE(area.left(), 20) << label->objectName().toStdString();
        EXPECT_LE(area.right(), window.width() - 20) << label->objectName().toStdString();
        EXPECT_FALSE(label->text().startsWith("L10n(")) << label->objectName().toStdString();
    }
    EXPECT_MATCHES_GOLDEN(renderedWidget(window), "QVQRCodeWindow");

    // A payload wider than the window goes on several lines, each inside the margins.
    QVQRCodeServerWindowController wide(
        fixedSources({{"eth0", "10.0.0.2"}, {"wlan0", "192.168.1.20"}, {"eth1", "172.16.200.201"}}, std::string(32, 'w')));
    wide.showWindow();
    const QStringList lines = wide.payloadField()->text().split('\n');
    EXPECT_GE(lines.size(), 2);
    const QFontMetrics metrics(wide.payloadField()->font());
    for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), wide.payloadField()->width()) << line.toStdString();
}

TEST(QVQRCodeWindowGolden, WithoutAnAddressItSaysSoAndTheCodeAppearsOnceThereIsOne) {
    VirtualTime time;
    auto interfaces = std::make_shared<QVQRCodeInterfaces>();
    QVQRCodeServerWindowController offline(fixedSources(interfaces));
    offline.showWindow();
    EXPECT_EQ(offline.errorTitleField()->text(), "No usable network address");
    EXPECT_TRUE(offline.errorMessageField()->text().contains("no network address a tablet can reach"));
    EXPECT_FALSE(offline.qrcodeImageView()->isVisibleTo(&offline));
    EXPECT_MATCHES_GOLDEN(renderedWidget(offline), "QVQRCodeWindowNoConnection");

    *interfaces = {{"wlan0", "192.168.1.20"}};
    time.advance(std::chrono::seconds(3));
    EXPECT_TRUE(offline.qrcodeImageView()->isVisibleTo(&offline));
    EXPECT_FALSE(offline.qrcodeImageView()->pixmap().isNull());
    EXPECT_FALSE(offline.errorTitleField()->isVisibleTo(&offline));
}

}  // namespace

namespace {

TEST(QVQRCodeWindowLevel, HeldByAKitWindowItShowsCentredAboveTheSelectionWindows) {
    auto owned = std::make_unique<QVQRCodeServerWindowController>(fixedSources({{"wlan0", "192.168.1.20"}}));
    QVQRCodeServerWindowController* controller = owned.get();
    Platform::Kit::Window window(std::move(owned));
    EXPECT_EQ(window.level(), Platform::Kit::NormalWindowLevel);
    controller->showWindow();
    EXPECT_EQ(window.level(), 27);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isKeyWindow());
    // Above a selection window ordered front after it.
    Platform::Kit::Window selection(std::make_unique<QWidget>());
    selection.setLevel(26);
    selection.orderFront();
    const auto ordered = Platform::Kit::Window::orderedWindows();
    EXPECT_EQ(ordered.back(), &window);
    selection.orderOut();
    window.orderOut();
}

}  // namespace
