#pragma once
// The localisation tool's menu: switches this machine between the bundle's languages and custom
// strings files, toggles the two pseudo-localisations, resets settings, and sends the same
// commands to a connected tablet through the channel-11 service. Most changes on this machine
// take effect after a restart, which the controller asks for through the relaunch hook.
//
// Main thread only. The shell adds menuItem() (its submenu is menu()) to the main menu while the
// tool is on, and keeps the controller as long as the item is shown.
#include <L10n/QVL10nService.h>

#include <Platform/Base/KeyValueObserving.h>
#include <Platform/Base/QVError.h>

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;

class QVL10nMenuController : public QObject {
public:
    explicit QVL10nMenuController(QObject* parent = nullptr);
    ~QVL10nMenuController() override;

    // The top item for the main menu and its submenu.
    QAction* menuItem() const { return menuItem_; }
    QMenu* menu() const { return menu_.get(); }

    // Keeps the service and shows the tablet items only while its channel is connected.
    void setL10nService(std::shared_ptr<QVL10nService> service);

    // Hooks the shell sets: relaunching the program (called 0.25 s after an action asks for a
    // restart; the application relaunches itself 1.5 s later), choosing a strings file (default:
    // a file dialog for "*.strings"), and showing a table's load error (default: a message box).
    void setRelauncher(std::function<void()> relaunch) { relaunch_ = std::move(relaunch); }
    void setFileChooser(std::function<std::optional<std::filesystem::path>()> choose) { choose_ = std::move(choose); }
    void setErrorAlert(std::function<void(const QVError&)> alert) { alert_ = std::move(alert); }

    // Shows or hides the tablet items after the channel's state.
    void updateTabletItems();

    // The items, by their role.
    QAction* systemMenuItem = nullptr;
    QAction* selectLanguageMenuItem = nullptr;
    QAction* macOSMenuItem = nullptr;
    QAction* macToggleFastAnimationsMenuItem = nullptr;
    QAction* macDoubleSizeMenuItem = nullptr;
    QAction* macXxxMenuItem = nullptr;
    QAction* macResetL10nMenuItem = nullptr;
    QAction* macResetZeroStateMenuItem = nullptr;
    QAction* macResetAllMemoryMenuItem = nullptr;
    QAction* reloadRelaunchMenuItem = nullptr;
    QAction* iOSMenuItem = nullptr;
    QAction* iosLoadMenuItem = nullptr;
    QAction* iosToggleFastAnimationMenuItem = nullptr;
    QAction* iosDoubleSizeMenuItem = nullptr;
    QAction* iosXxxMenuItem = nullptr;
    QAction* iosResetL10nMenuItem = nullptr;
    QAction* iosResetZeroStateMenuItem = nullptr;
    QAction* iosResetAllMemoryMenuItem = nullptr;
    std::vector<QAction*> languageItems;

private:
    QAction* addItem(const char* title, void (QVL10nMenuController::*action)());
    void selectLanguageItem(QAction* item);
    void macLoadStringsFile();
    void macToggleFastAnimations();
    void macDoubleSizeAction();
    void macXxxAction();
    void macResetL10n();
    void macResetZeroState();
    void macResetAllMemory();
    void reloadRelaunch();
    void iosLoadStringsFile();
    void iosToggleFastAnimations();
    void iosDoubleSizeAction();
    void iosXxxAction();
    void iosResetL10n();
    void iosResetZeroState();
    void iosResetAllMemory();
    // Whether the table at path loads with at least one entry (a load error is shown).
    bool tableLoads(const std::filesystem::path& path);
    void restart();
    void updateMacItem();

    std::unique_ptr<QMenu> menu_;
    QAction* menuItem_ = nullptr;
    std::shared_ptr<QVL10nService> service_;
    std::unique_ptr<Platform::KeyValueObservation> connectedObservation_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::function<void()> relaunch_;
    std::function<std::optional<std::filesystem::path>()> choose_;
    std::function<void(const QVError&)> alert_;
};
