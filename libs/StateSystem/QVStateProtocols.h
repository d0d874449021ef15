#pragma once
// The registry of state protocols: a protocol is a name and the read-only properties it declares
// itself, in declared order. The Mac's two protocols are registered from the start, and their
// presence is checked when the library loads. Thread-safe; protocols, once registered, are never
// changed or dropped, so the pointers handed out stay valid.
#include <memory>
#include <string>
#include <vector>

struct QVStateProtocol {
    std::string name;
    std::vector<std::string> properties;
};

class QVStateProtocols {
public:
    // The protocol of that name; null when none is registered.
    static std::shared_ptr<const QVStateProtocol> protocolForName(const std::string& name);
    // Registers a protocol; false (the first one kept) when the name is taken.
    static bool registerProtocol(std::string name, std::vector<std::string> properties);
    // Logs an assertion failure for each Mac protocol missing from the registry.
    static void checkMacProtocols();
};
