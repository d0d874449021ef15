#include "QVL10nMenuController.h"

#include <L10n/QVL10n.h>
#include <L10n/QVLocalizedString.h>

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/Bundle.h>
#include <Platform/Base/RunLoop.h>

#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>

#include <algorithm>
#include <chrono>

namespace fs = std::filesystem;

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The bundle's localisations in its own order ("CFBundleLocalizations"), else as found.
std::vector<std::string> bundleLocalizations() {
    std::vector<std::string> found = QVL10nBundleLocalizations();
    const auto* listed = Platform::Bundle::main().objectForInfoDictionaryKey("CFBundleLocalizations");
    if (!listed || !listed->array()) return found;
    std::vector<std::string> ordered;
    for (const auto& entry : *listed->array())
        if (entry.string() && std::find(found.begin(), found.end(), *entry.string()) != found.end())
            ordered.push_back(*entry.string());
    return ordered;
}

}  // namespace

QVL10nMenuController::QVL10nMenuController(QObject* parent)
    : QObject(parent), menu_(std::make_unique<QMenu>(QStringLiteral("L10n"))) {
    menuItem_ = menu_->menuAction();
    menu_->setObjectName(QStringLiteral("QVL10nMenu"));
    systemMenuItem = menu_->addAction(qs(QVStringWithFormat("System Language: %@", QVL10nPreferredLanguage())));
    systemMenuItem->setEnabled(false);
    selectLanguageMenuItem = menu_->addAction(QStringLiteral("Mac: Language"));
    selectLanguageMenuItem->setEnabled(false);
    for (const std::string& language : bundleLocalizations()) {
        QAction* item = menu_->addAction(qs("    " + language));
        item->setData(qs(language));
        item->setProperty("indentationLevel", 1);
        connect(item, &QAction::triggered, this, [this, item] { selectLanguageItem(item); });
        languageItems.push_back(item);
    }
    macOSMenuItem = addItem("Mac: Load Strings File\u2026", &QVL10nMenuController::macLoadStringsFile);
    macToggleFastAnimationsMenuItem =
        addItem("Mac: Toggle Fast Animations", &QVL10nMenuController::macToggleFastAnimations);
    macDoubleSizeMenuItem = addItem("Mac: Double Length", &QVL10nMenuController::macDoubleSizeAction);
    macXxxMenuItem = addItem("Mac: Xxx", &QVL10nMenuController::macXxxAction);
    macResetL10nMenuItem = addItem("Mac: Reset L10n", &QVL10nMenuController::macResetL10n);
    macResetZeroStateMenuItem = addItem("Mac: Reset State Zero", &QVL10nMenuController::macResetZeroState);
    macResetAllMemoryMenuItem = addItem("Mac: Reset All Settings", &QVL10nMenuController::macResetAllMemory);
    reloadRelaunchMenuItem = addItem("Mac: Reload and Relaunch", &QVL10nMenuController::reloadRelaunch);
    menu_->addSeparator();
    iOSMenuItem = menu_->addAction(QStringLiteral("Tablet"));
    iOSMenuItem->setEnabled(false);
    iosLoadMenuItem = addItem("Tablet: Send Strings File\u2026", &QVL10nMenuController::iosLoadStringsFile);
    iosToggleFastAnimationMenuItem =
        addItem("Tablet: Toggle Fast Animations", &QVL10nMenuController::iosToggleFastAnimations);
    iosDoubleSizeMenuItem = addItem("Tablet: Double Length", &QVL10nMenuController::iosDoubleSizeAction);
    iosXxxMenuItem = addItem("Tablet: Xxx", &QVL10nMenuController::iosXxxAction);
    iosResetL10nMenuItem = addItem("Tablet: Reset L10n", &QVL10nMenuController::iosResetL10n);
    iosResetZeroStateMenuItem = addItem("Tablet: Reset State Zero", &QVL10nMenuController::iosResetZeroState);
    iosResetAllMemoryMenuItem = addItem("Tablet: Reset All Settings", &QVL10nMenuController::iosResetAllMemory);

    macDoubleSizeMenuItem->setCheckable(true);
    macXxxMenuItem->setCheckable(true);
    macDoubleSizeMenuItem->setChecked(QVL10nDoubleLengthEnabled());
    macXxxMenuItem->setChecked(QVL10nXxxEnabled());
    updateMacItem();
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        QVLogInfo("menuWillOpen:");
        updateTabletItems();
    });
    updateTabletItems();

    choose_ = [] () -> std::optional<fs::path> {
        const QString file = QFileDialog::getOpenFileName(nullptr, QString(), QString(),
                                                          QStringLiteral("Strings (*.strings)"), nullptr,
                                                          QFileDialog::DontResolveSymlinks);
        QVLogInfo("openPanel runModal: %d %@", int(!file.isEmpty()), file.toStdString());
        if (file.isEmpty()) return std::nullopt;
        return fs::path(file.toStdString());
    };
    alert_ = [](const QVError& error) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("L10n"), qs(error.description));
        box.setInformativeText(qs(error.domain + " " + std::to_string(error.code)));
        box.exec();
    };
}

QVL10nMenuController::~QVL10nMenuController() {
    *alive_ = false;
    connectedObservation_.reset();
}

QAction* QVL10nMenuController::addItem(const char* title, void (QVL10nMenuController::*action)()) {
    QAction* item = menu_->addAction(QString::fromUtf8(title));
    connect(item, &QAction::triggered, this, [this, action] { (this->*action)(); });
    return item;
}

void QVL10nMenuController::setL10nService(std::shared_ptr<QVL10nService> service) {
    connectedObservation_.reset();
    service_ = std::move(service);
    if (service_ && service_->channel()) {
        // Announced on the pulse thread: the items change on the main thread.
        connectedObservation_ = service_->channel()->addObserverForKey("connected", [alive = alive_, this](const std::string&) {
            Platform::RunLoop::main().post([alive, this] {
                if (*alive) updateTabletItems();
            });
        });
    }
    updateTabletItems();
}

void QVL10nMenuController::updateTabletItems() {
    const bool connected = service_ && service_->channel() && service_->channel()->isConnected();
    for (QAction* item : {iOSMenuItem, iosLoadMenuItem, iosToggleFastAnimationMenuItem, iosDoubleSizeMenuItem,
                          iosXxxMenuItem, iosResetL10nMenuItem, iosResetZeroStateMenuItem, iosResetAllMemoryMenuItem})
        item->setVisible(connected);
}

void QVL10nMenuController::updateMacItem() {
    if (auto path = QVL10nDevStringsFilePath()) macOSMenuItem->setText(qs(QVStringWithFormat("Mac: %@", *path)));
}

void QVL10nMenuController::restart() {
    Platform::RunLoop::main().postAfter(std::chrono::milliseconds(250), [alive = alive_, this] {
        if (*alive && relaunch_) relaunch_();
    });
}

bool QVL10nMenuController::tableLoads(const fs::path& path) {
    QVError error;
    auto table = QVL10nLoadStringsAtURL(path, &error);
    if (!table) {
        if (alert_) alert_(error);
        return false;
    }
    return !table->empty();
}

void QVL10nMenuController::selectLanguageItem(QAction* item) {
    const std::string language = item->data().toString().toStdString();
    QVLogInfo("item: %@", language);
    QVL10nSelectLanguage(language);
    restart();
}

void QVL10nMenuController::macLoadStringsFile() {
    const auto path = choose_ ? choose_() : std::nullopt;
    QVLogInfo("%@", path.value_or(fs::path()));
    if (!path) return;
    QVL10nSetDevStringsFile(*path);
    updateMacItem();
    if (tableLoads(*path)) restart();
}

void QVL10nMenuController::macToggleFastAnimations() {
    QVL10nToggleFastAnimations();
}

void QVL10nMenuController::macDoubleSizeAction() {
    QVL10nDoubleLengthSetEnabled(!QVL10nDoubleLengthEnabled());
    macDoubleSizeMenuItem->setChecked(QVL10nDoubleLengthEnabled());
    restart();
}

void QVL10nMenuController::macXxxAction() {
    QVL10nXxxSetEnabled(!QVL10nXxxEnabled());
    macXxxMenuItem->setChecked(QVL10nXxxEnabled());
    restart();
}

void QVL10nMenuController::macResetL10n() {
    QVLogInfo("macResetL10n:");
    QVL10nReset();
    restart();
}

void QVL10nMenuController::macResetZeroState() {
    QVLogInfo("macResetZeroState:");
    QVL10nResetStateZero();
    restart();
}

void QVL10nMenuController::macResetAllMemory() {
    QVLogInfo("macResetAllMemory:");
    QVL10nResetUserDefaults();
    restart();
}

void QVL10nMenuController::reloadRelaunch() {
    if (auto path = QVL10nDevStringsFilePath(); path && tableLoads(*path)) restart();
}

void QVL10nMenuController::iosLoadStringsFile() {
    QVLogInfo("yo");
    const auto path = choose_ ? choose_() : std::nullopt;
    QVLogInfo("%@", path.value_or(fs::path()));
    if (path && service_) service_->sendStringsFile(*path);
}

void QVL10nMenuController::iosToggleFastAnimations() {
    if (service_) service_->sendToggleFastAnimations();
}

void QVL10nMenuController::iosDoubleSizeAction() {
    if (service_) service_->sendDoubleLengthSetEnabled(true);
}

void QVL10nMenuController::iosXxxAction() {
    if (service_) service_->sendXxxSetEnabled(true);
}

void QVL10nMenuController::iosResetL10n() {
    QVLogInfo("iosResetL10n:");
    if (service_) service_->sendL10nReset();
}

void QVL10nMenuController::iosResetZeroState() {
    QVLogInfo("iosResetZeroState:");
    if (service_) service_->sendStateZeroReset();
}

void QVL10nMenuController::iosResetAllMemory() {
    QVLogInfo("iosResetAllMemory:");
    if (service_) service_->sendUserDefaultsReset();
}
