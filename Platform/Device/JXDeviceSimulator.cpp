#include "JXDeviceSimulator.h"

#include "JXDeviceCore.h"

#include <CorvexFoundation/QVGeometry.h>

JXDeviceSimulator::JXDeviceSimulator(std::shared_ptr<JXStateStore> store) : store_(std::move(store)) {}

namespace {
bool changeDevice(JXStateStore& store, const std::function<void(JXDeviceState&)>& change) {
    return store
        .updateNumbers(JXRecords::Device,
                       [&](std::vector<uint32_t>& values) {
                           JXDeviceState state = JXRecords::deviceFromNumbers(values);
                           change(state);
                           values = JXRecords::numbersFromDevice(state);
                       })
        .has_value();
}
}  // namespace

bool JXDeviceSimulator::plug(int identity) {
    return changeDevice(*store_, [identity](JXDeviceState& state) {
        ++state.plugNumber;
        state.plugged = true;
        state.identity = identity;
    });
}

bool JXDeviceSimulator::unplug() {
    if (!JXDeviceCore::disable(*store_).isSuccess()) return false;
    return changeDevice(*store_, [](JXDeviceState& state) { state.plugged = false; });
}

bool JXDeviceSimulator::raiseCriticalError(long code, const std::string& text) {
    return JXRecords::raise(*store_, JXRecords::Critical, JXRecords::CriticalText, code, text);
}

bool JXDeviceSimulator::raiseSetupFault(long code, const std::string& text) {
    return JXRecords::raise(*store_, JXRecords::SetupFault, JXRecords::SetupFaultText, code, text);
}

bool JXDeviceSimulator::setFirmwareSupported(bool supported) {
    return changeDevice(*store_, [supported](JXDeviceState& state) { state.firmwareSupported = supported; });
}

bool JXDeviceSimulator::setDriverLoaded(bool loaded) { return store_->setNumbers(JXRecords::Driver, {loaded ? 1u : 0u}); }

std::string JXDeviceSimulator::statusText() const {
    const auto device = JXRecords::device(*store_);
    std::string text = "plugged " + std::string(device.plugged ? "yes" : "no") + "\n";
    text += "plug " + std::to_string(device.plugNumber) + "\n";
    text += "identity " + std::to_string(device.identity) + "\n";
    text += "firmware " + std::string(device.firmwareSupported ? "supported" : "unsupported") + "\n";
    const auto driver = store_->numbers(JXRecords::Driver);
    text += "driver " + std::string(!driver.empty() && driver[0] ? "loaded" : "not-loaded") + "\n";
    text += "critical " + std::to_string(JXRecords::criticalError(*store_).count) + "\n";
    if (const auto monitor = JXDeviceCore::deviceMonitor(*store_)) {
        text += "display " + QVStringFromRect(monitor->rootRect);
        if (const auto config = JXRecords::displayConfig(*store_)) text += " scale " + std::to_string(config->scale());
        text += "\n";
    } else {
        text += "display off\n";
    }
    const auto root = store_->rootSize();
    text += "root " + QVStringFromSize(root) + "\n";
    return text;
}
