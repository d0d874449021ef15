#include "XRRuntimeKeymap.h"

namespace {

std::optional<std::string> lookup(const QVDictionaryProperty& mapping, uint64_t keyCode) {
    const auto value = mapping.plistValue();
    if (!value) return std::nullopt;
    const auto* entry = value->find(std::to_string(keyCode));
    if (!entry || !entry->string()) return std::nullopt;
    return *entry->string();
}

}  // namespace

std::shared_ptr<QVDictionaryProperty> XRRuntimeKeymap::makeMapping(const std::string& identifier) {
    return QVDictionaryProperty::initWithIdentifierTruthStorageDictionaryObjectClass(
        identifier, QVRuntimePropertyTruthServer, QVRuntimePropertyStoragePersistent,
        QVRuntimeClass::plist(QVPlistClass::String));
}

std::optional<std::string> XRRuntimeKeymap::normalKeyForKeyCode(uint64_t keyCode) const {
    return lookup(*normalMapping(), keyCode);
}

std::optional<std::string> XRRuntimeKeymap::shiftKeyForKeyCode(uint64_t keyCode) const {
    return lookup(*shiftMapping(), keyCode);
}

void XRRuntimeKeymap::childrenDidSetUp() {
    setAtomic(true);
}
