#include "JXLauncherPrefsViewController.h"

#include <Platform/Base/Bundle.h>
#include <Platform/Base/NotificationCenter.h>
#include <Platform/Device/JXLauncherPreferences.h>
#include <Platform/Kit/Application.h>
#include <Platform/Kit/InterfaceLoader.h>

#include <QCheckBox>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <filesystem>

namespace {

const Platform::Bundle& launcherPrefsBundle() {
    // Found once; kept for the life of the process like the main bundle.
    static const std::shared_ptr<Platform::Bundle>* bundle = new std::shared_ptr<Platform::Bundle>(
        Platform::Bundle::bundleForAddress(reinterpret_cast<const void*>(&launcherPrefsBundle)));
    return *bundle ? **bundle : Platform::Bundle::main();
}

void showInverted(QCheckBox* box, bool disabled) {
    if (!box) return;
    const QSignalBlocker blocker(box);
    box->setChecked(!disabled);
}

}  // namespace

struct JXLauncherPrefsViewController::View {
    QPointer<QWidget> root;
    QCheckBox* launchCheckBox = nullptr;
    QCheckBox* soundCheckBox = nullptr;
};

std::unique_ptr<JXLauncherPrefsViewController> JXLauncherPrefsViewController::create(JXLauncherPreferences* preferences) {
    QVError error;
    std::unique_ptr<QWidget> root =
        Platform::Kit::InterfaceLoader::load(launcherPrefsBundle(), "JXLauncherPrefsViewController", nullptr, &error);
    if (!root) return nullptr;
    auto controller = std::make_unique<JXLauncherPrefsViewController>(
        Private{}, preferences ? *preferences : JXLauncherPreferences::defaultPreferences());
    controller->view_->root = root.release();
    controller->viewDidLoad();
    return controller;
}

JXLauncherPrefsViewController::JXLauncherPrefsViewController(Private, JXLauncherPreferences& preferences)
    : preferences_(preferences), view_(std::make_unique<View>()), watcher_(std::make_unique<QFileSystemWatcher>()) {}

JXLauncherPrefsViewController::~JXLauncherPrefsViewController() {
    watcher_.reset();
    if (view_->root && !view_->root->parent()) delete view_->root.data();
}

QWidget* JXLauncherPrefsViewController::view() const {
    return view_->root.data();
}

void JXLauncherPrefsViewController::viewDidLoad() {
    QWidget& root = *view_->root;
    view_->launchCheckBox = Platform::Kit::InterfaceLoader::outlet<QCheckBox>(root, "_launchCheckBox");
    view_->soundCheckBox = Platform::Kit::InterfaceLoader::outlet<QCheckBox>(root, "_soundCheckBox");
    // The watcher is the connections' context: they end with it, before the controller does.
    if (view_->launchCheckBox)
        QObject::connect(view_->launchCheckBox, &QCheckBox::toggled, watcher_.get(),
                         [this](bool on) { preferences_.setServiceDisabled(!on); });
    if (view_->soundCheckBox)
        QObject::connect(view_->soundCheckBox, &QCheckBox::toggled, watcher_.get(),
                         [this](bool on) { preferences_.setSoundEffectsDisabled(!on); });
    const auto changed = [this](const QString&) {
        reloadPreferences();
        // A file replaced by a rename is no longer watched: take up the new one.
        watchPreferencesFile();
    };
    QObject::connect(watcher_.get(), &QFileSystemWatcher::fileChanged, watcher_.get(), changed);
    QObject::connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, watcher_.get(), changed);
    activeObservation_ = Platform::NotificationCenter::defaultCenter().addObserver(
        Platform::Kit::QVApplicationDidBecomeActiveNotification, nullptr,
        [this](const Platform::Notification&) { reloadPreferences(); });
    watchPreferencesFile();
    reloadPreferences();
}

void JXLauncherPrefsViewController::watchPreferencesFile() {
    const std::filesystem::path file = preferences_.filePath();
    std::error_code ec;
    for (const auto& path : {file.parent_path(), file}) {
        const QString name = QString::fromStdString(path.string());
        if (!path.empty() && std::filesystem::exists(path, ec) && !watcher_->files().contains(name) &&
            !watcher_->directories().contains(name))
            watcher_->addPath(name);
    }
}

void JXLauncherPrefsViewController::reloadPreferences() {
    showInverted(view_->launchCheckBox, preferences_.serviceDisabled());
    showInverted(view_->soundCheckBox, preferences_.soundEffectsDisabled());
}
