#include "MainMenu.h"

#include "Window.h"

#include <QFontMetrics>
#include <QImage>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace Platform::Kit {

MainMenu::MainMenu(std::unique_ptr<QMenu> root) : root_(std::move(root)) {
    if (!root_) root_ = std::make_unique<QMenu>();
}

MainMenu::~MainMenu() {
    if (trayIcon_) trayIcon_->setContextMenu(nullptr);
    trayIcon_.reset();
    window_.reset();
}

QMenu* MainMenu::menu() const {
    return root_.get();
}

QAction* MainMenu::itemWithName(const char* objectName) const {
    return root_->findChild<QAction*>(QLatin1String(objectName));
}

MainMenu::Presentation MainMenu::install(const QIcon& icon, const std::string& title) {
    if (presentation_ != Presentation::None) return presentation_;
    icon_ = icon;
    title_ = title;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        trayIcon_ = std::make_unique<QSystemTrayIcon>(currentIcon());
        trayIcon_->setToolTip(QString::fromStdString(currentTitle()));
        trayIcon_->setContextMenu(root_.get());
        trayIcon_->show();
        presentation_ = Presentation::TrayIcon;
        return presentation_;
    }
    auto contents = std::make_unique<QWidget>();
    contents->setObjectName(QStringLiteral("mainMenuWindow"));
    auto* layout = new QVBoxLayout(contents.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QMenuBar(contents.get());
    bar->setNativeMenuBar(false);
    for (QAction* action : root_->actions()) bar->addAction(action);
    layout->setMenuBar(bar);
    contents->setWindowIcon(currentIcon());
    contents->setMinimumWidth(bar->sizeHint().width());
    window_ = std::make_unique<Window>(std::move(contents));
    window_->setTitle(currentTitle());
    window_->widget()->adjustSize();
    window_->orderFront();
    presentation_ = Presentation::MenuBarWindow;
    return presentation_;
}

void MainMenu::setBadgeLabel(const std::optional<std::string>& label) {
    // An empty label clears the badge, as on the Dock.
    const std::optional<std::string> badge = label && !label->empty() ? label : std::nullopt;
    if (badge == badge_) return;
    badge_ = badge;
    showBadge();
}

QIcon MainMenu::currentIcon() const {
    return badgedIcon(icon_, badge_);
}

std::string MainMenu::currentTitle() const {
    return badge_ ? title_ + " \u2014 " + *badge_ : title_;
}

void MainMenu::showBadge() {
    if (trayIcon_) {
        trayIcon_->setIcon(currentIcon());
        trayIcon_->setToolTip(QString::fromStdString(currentTitle()));
    }
    if (window_) {
        window_->widget()->setWindowIcon(currentIcon());
        window_->setTitle(currentTitle());
    }
}

QIcon MainMenu::badgedIcon(const QIcon& icon, const std::optional<std::string>& label) {
    if (!label || label->empty()) return icon;
    const QString text = QString::fromStdString(*label);
    QIcon badged;
    for (const int side : {16, 22, 24, 32, 48, 64, 128}) {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        icon.paint(&painter, QRect(0, 0, side, side));
        // The pill: about half the icon high, a circle for a single character, at most the
        // icon's width, in the top right corner as on the Dock.
        const int height = std::max(8, side / 2);
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(std::max(6, height * 3 / 4));
        painter.setFont(font);
        const QFontMetrics metrics(font);
        const int padding = std::max(1, height / 4);
        const QString shown = metrics.elidedText(text, Qt::ElideRight, side - 2 * padding);
        const int width = std::clamp(metrics.horizontalAdvance(shown) + 2 * padding, height, side);
        const QRectF pill(side - width, 0, width, height);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xE0, 0x24, 0x1B));
        painter.drawRoundedRect(pill, height / 2.0, height / 2.0);
        painter.setPen(Qt::white);
        painter.drawText(pill, Qt::AlignCenter, shown);
        painter.end();
        badged.addPixmap(QPixmap::fromImage(image));
    }
    return badged;
}

}  // namespace Platform::Kit
