#include "JXRuntimeManager.h"

#include "JXDeviceCore.h"

void JXRuntimeManager::validateDevice(Completion completion) {
    JXDeviceCore::shared().run(&JXDeviceCore::validate, std::move(completion));
}

void JXRuntimeManager::workspaceSetup(Completion completion) {
    JXDeviceCore::shared().run(&JXDeviceCore::workspace, std::move(completion));
}

void JXRuntimeManager::enableDisplayWithConfigCompletion(const JXDisplayConfig& config, Completion completion) {
    JXDeviceCore::shared().run([config](JXStateStore& store) { return JXDeviceCore::enable(store, config); },
                               std::move(completion));
}

void JXRuntimeManager::configureDisplayWithConfigCompletion(const JXDisplayConfig& config, Completion completion) {
    JXDeviceCore::shared().run([config](JXStateStore& store) { return JXDeviceCore::configure(store, config); },
                               std::move(completion));
}

void JXRuntimeManager::disableDisplay(Completion completion) {
    JXDeviceCore::shared().run(&JXDeviceCore::disable, std::move(completion));
}
