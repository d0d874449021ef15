#pragma once
// Channel 9 of the runtime tablet: the client-role state service. Each sync message it receives
// is printed as an event line {"event": "state-sync", "message": …}; the command
//   {"cmd": "states"}   → {"ok": true, "states": {protocol: {property: value}}}
// answers every remote state's values.
#include <CorvexKit/QVChannel.h>
#include <Platform/PropertyList/PlistValue.h>

#include <functional>
#include <memory>
#include <string>

class QVStateService;

class RuntimeTestTabletStates {
public:
    using Say = std::function<void(const Platform::Plist::Value&)>;
    RuntimeTestTabletStates(std::shared_ptr<QVChannel> channel, Say say);
    // True when the command is one of these (answer filled in).
    bool handleCommand(const std::string& name, const Platform::Plist::Value& command, Platform::Plist::Value* answer);

private:
    std::shared_ptr<QVStateService> service_;
};
