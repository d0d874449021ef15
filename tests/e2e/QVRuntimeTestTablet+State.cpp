#include "QVRuntimeTestTablet+State.h"

#include <StateSystem/QVStateService.h>

#include <Platform/Base/RunLoop.h>

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

namespace {

// Prints each sync message (on the main loop, in arrival order), then handles it as usual.
class PrintingStateService : public QVStateService {
public:
    void setSay(RuntimeTestTabletStates::Say say) { say_ = std::move(say); }
    void streamDidReceiveMessageType(QVReadData& message, uint8_t type) override {
        if (type == QVStateServiceMessageTypeSync) {
            if (auto plist = message.propertyList()) {
                Platform::RunLoop::main().post([say = say_, plist = std::move(*plist)] {
                    say(Value(Dictionary{{"event", Value("state-sync")}, {"message", plist}}));
                });
            }
        }
        QVStateService::streamDidReceiveMessageType(message, type);
    }

private:
    RuntimeTestTabletStates::Say say_;
};

}  // namespace

RuntimeTestTabletStates::RuntimeTestTabletStates(std::shared_ptr<QVChannel> channel, Say say) {
    auto service = QVService::clientServiceWithChannel<PrintingStateService>(std::move(channel));
    service->setSay(std::move(say));
    service_ = service;
}

bool RuntimeTestTabletStates::handleCommand(const std::string& name, const Value&, Value* answer) {
    if (name != "states") return false;
    Dictionary states;
    for (const char* protocolName : {"QVServerStateProtocol", "QVServerWorkspaceStateProtocol"}) {
        const auto protocol = QVStateProtocols::protocolForName(protocolName);
        const auto remote = service_->remoteStateForProtocol(protocol);
        Dictionary values;
        for (const auto& property : protocol->properties) {
            if (auto value = remote->propertyGetter(property)) values.emplace(property, *value);
        }
        states.emplace(protocolName, Value(std::move(values)));
    }
    *answer = Value(Dictionary{{"ok", Value(true)}, {"states", Value(std::move(states))}});
    return true;
}
