#include "MainMenu.h"

#include "Window.h"

#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>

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
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        trayIcon_ = std::make_unique<QSystemTrayIcon>(icon);
        trayIcon_->setToolTip(QString::fromStdString(title));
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
    contents->setWindowIcon(icon);
    contents->setMinimumWidth(bar->sizeHint().width());
    window_ = std::make_unique<Window>(std::move(contents));
    window_->setTitle(title);
    window_->widget()->adjustSize();
    window_->orderFront();
    presentation_ = Presentation::MenuBarWindow;
    return presentation_;
}

}  // namespace Platform::Kit
