#include "QVStateProtocols.h"

#include <CorvexFoundation/QVLog.h>

#include <map>
#include <mutex>

namespace {

struct Registry {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<const QVStateProtocol>> protocols;

    Registry() {
        add("QVServerStateProtocol", {"model", "name"});
        add("QVServerWorkspaceStateProtocol", {"appLocalizedName", "appVersion", "appBundleIdentifier"});
    }
    bool add(std::string name, std::vector<std::string> properties) {
        auto protocol = std::make_shared<const QVStateProtocol>(QVStateProtocol{name, std::move(properties)});
        return protocols.emplace(std::move(name), std::move(protocol)).second;
    }
};

// Used by threads that may outlive exit-time destructors.
Registry& registry() {
    static Registry* shared = new Registry();
    return *shared;
}

// The check runs when the library's objects are loaded, before main.
const bool checked = (QVStateProtocols::checkMacProtocols(), true);

}  // namespace

std::shared_ptr<const QVStateProtocol> QVStateProtocols::protocolForName(const std::string& name) {
    Registry& shared = registry();
    std::lock_guard guard(shared.lock);
    auto found = shared.protocols.find(name);
    return found == shared.protocols.end() ? nullptr : found->second;
}

bool QVStateProtocols::registerProtocol(std::string name, std::vector<std::string> properties) {
    Registry& shared = registry();
    std::lock_guard guard(shared.lock);
    return shared.add(std::move(name), std::move(properties));
}

void QVStateProtocols::checkMacProtocols() {
    (void)checked;
    QVLogAssertText(protocolForName("QVServerWorkspaceStateProtocol"), "workspaceProtocol",
                    "QVServerWorkspaceStateProtocol is nil");
    QVLogAssertText(protocolForName("QVServerStateProtocol"), "serverProtocol", "QVServerStateProtocol is nil");
}
