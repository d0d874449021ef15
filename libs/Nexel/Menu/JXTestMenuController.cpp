#include "JXTestMenuController.h"

#include "bundle/JXMenuBundle.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Kit/InterfaceLoader.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <RuntimeSystem_v2/XRNexelSystem.h>

#include <QAction>
#include <QMenu>

std::shared_ptr<JXTestMenuController> JXTestMenuController::controller(const std::string& interfaceName) {
    auto self = std::make_shared<JXTestMenuController>();
    std::unique_ptr<QWidget> root = Platform::Kit::InterfaceLoader::load(JXMenuBundle(), interfaceName);
    if (auto* menu = qobject_cast<QMenu*>(root.get())) {
        root.release();
        self->containerMenu_.reset(menu);
    }
    QVLogAssert(self->containerMenu_ != nullptr, "Failed to init");
    if (self->containerMenu_) {
        if (auto* testMenu = self->containerMenu_->findChild<QMenu*>("testMenu")) {
            self->menuItem_ = testMenu->menuAction();
            self->containerMenu_->removeAction(self->menuItem_);
        }
        self->devicePlugItem_ = self->containerMenu_->findChild<QAction*>("devicePlugItem");
        if (self->devicePlugItem_) {
            std::weak_ptr<JXTestMenuController> weak = self;
            QObject::connect(self->devicePlugItem_, &QAction::triggered, [weak] {
                if (auto s = weak.lock()) s->simulateDevicePlug();
            });
        }
    }
    self->updatePlugItem();
    const auto nexel = XRGlobal::globalSystem()->nexel();
    nexel->testMode()->addObserver(self);
    nexel->devicePlugged()->addObserver(self);
    return self;
}

JXTestMenuController::~JXTestMenuController() {
    const auto nexel = XRGlobal::globalSystem()->nexel();
    nexel->testMode()->removeObserver(this);
    nexel->devicePlugged()->removeObserver(this);
}

void JXTestMenuController::updatePlugItem() {
    if (!devicePlugItem_) return;
    const auto nexel = XRGlobal::globalSystem()->nexel();
    devicePlugItem_->setEnabled(!nexel->devicePlugged()->value());
    devicePlugItem_->setText(nexel->testMode()->value() ? "Simulate Device Unplug" : "Simulate Device Plug");
}

void JXTestMenuController::simulateDevicePlug() {
    const auto testMode = XRGlobal::globalSystem()->nexel()->testMode();
    testMode->setValue(!testMode->value());
}

void JXTestMenuController::runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>&) { updatePlugItem(); }
