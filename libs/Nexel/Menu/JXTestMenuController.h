#pragma once
// The display-device test menu: one item that simulates a plugged device through the runtime
// test mode (global.nexel.testMode), enabled only while no real device is plugged and titled by
// the mode. Loaded from the interface file "JXTestMenu"; kept current from the runtime tree.
// Made once by the application delegate; main thread only.
#include <RuntimeSystem_v2/QVRuntimeObjectObserver.h>

#include <memory>
#include <string>

class QAction;
class QMenu;

class JXTestMenuController final : public QVRuntimeObjectObserver, public std::enable_shared_from_this<JXTestMenuController> {
public:
    static std::shared_ptr<JXTestMenuController> controller(const std::string& interfaceName = "JXTestMenu");
    ~JXTestMenuController() override;

    QAction* menuItem() const { return menuItem_; }
    QAction* devicePlugItem() const { return devicePlugItem_; }
    void simulateDevicePlug();
    void runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object) override;
    void updatePlugItem();

private:
    std::unique_ptr<QMenu> containerMenu_;
    QAction* menuItem_ = nullptr;
    QAction* devicePlugItem_ = nullptr;
};
