#pragma once
// The display-device menu: the device's connection and display state, the virtual display on
// at fixed resolutions with or without HiDPI, off, the home page, and the driver's installation
// and removal. Items tagged 16 show only while the display is off, 17 only while it is on.
// Loaded from the interface file "JXMenu"; kept current from global.nexel.devicePlugged and when
// its submenus open. Made once by the application delegate; main thread only.
#include <RuntimeSystem_v2/QVRuntimeObjectObserver.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class JXKext;

inline constexpr int JXMenuTagDisplayOff = 16;
inline constexpr int JXMenuTagDisplayOn = 17;

struct JXMenuEnvironment {
    JXKext* kext = nullptr;  // default the shared controller
    // A modal alert; returns 1000 for the first button, 1001 for the second.
    std::function<long(const std::string& message, const std::string& informative, const std::vector<std::string>& buttons)>
        runModalAlert;
    std::string homePage = "https://nexelview.invalid/";
    std::string interfaceName = "JXMenu";
};

class JXMenuController final : public QVRuntimeObjectObserver, public std::enable_shared_from_this<JXMenuController> {
public:
    static std::shared_ptr<JXMenuController> controller(JXMenuEnvironment environment = {});
    ~JXMenuController() override;

    QAction* menuItem() const { return menuItem_; }
    QAction* item(const char* objectName) const;

    void nexelEnableAction(uint16_t width, uint16_t height, bool hiDPI);
    void nexelDisableAction();
    void controlPanel();
    // The driver's tools run on the controller's queue, never on the main thread; done (when
    // given) runs on the main loop once the action finished, its alerts included.
    void nexelDriverInstall(std::function<void()> done = {});
    void nexelDriverUninstall(std::function<void()> done = {});
    void menuWillOpen(QMenu* menu);
    void runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object) override;
    void updateDeviceMenu();
    void updateDriverMenu();

private:
    JXKext& kext() const;
    // After a removal that left the driver loaded: asks, ends the driver program, and says so.
    void finishDriverRemoval(std::function<void()> done);

    JXMenuEnvironment environment_;
    std::unique_ptr<QMenu> containerMenu_;
    QAction* menuItem_ = nullptr;
};
