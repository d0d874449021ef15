#include <RuntimeSystem_v2/QVRuntimeSystemStorage.h>

#include <CorvexFoundation/QVLog.h>

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

QVPlistValue persistentPlistValueForPropertyTruthIncludeDefault(const QVRuntimeProperty& property, uint64_t truth,
                                                                bool includeDefault) {
    if (property.storage() == QVRuntimePropertyStorageTransient) return std::nullopt;
    const uint64_t owner = property.truth();
    if ((truth == QVRuntimePropertyTruthClient || truth == QVRuntimePropertyTruthServer) && owner != truth &&
        owner != QVRuntimePropertyTruthPrivate)
        return std::nullopt;
    if (!includeDefault && property.isDefault()) return std::nullopt;
    auto value = property.plistValue();
    return value ? std::move(value) : QVPlistValue(QVRuntimeSystem::nilPlistPlaceholder());
}

std::optional<Dictionary> persistentPlistRepresentationForTruthIncludeDefault(const QVRuntimeSystem& system,
                                                                              uint64_t truth, bool includeDefault) {
    if (!includeDefault && system.isDefault()) return std::nullopt;
    // An atomic system that differs from its default is written whole.
    if (system.atomic()) includeDefault = true;
    Dictionary representation;
    for (const auto& child : system.allObjects()) {
        if (const auto* childSystem = dynamic_cast<const QVRuntimeSystem*>(child.get())) {
            if (auto entry = persistentPlistRepresentationForTruthIncludeDefault(*childSystem, truth, includeDefault))
                representation.emplace(child->identifier(), Value(std::move(*entry)));
        } else if (const auto* property = dynamic_cast<const QVRuntimeProperty*>(child.get())) {
            if (auto value = persistentPlistValueForPropertyTruthIncludeDefault(*property, truth, includeDefault))
                representation.emplace(child->identifier(), std::move(*value));
        } else {
            QVLogAssertText(false, "NO", "Unknown runtime object type: %@", child->className());
        }
    }
    if (representation.empty()) return std::nullopt;
    return representation;
}

Dictionary persistentPlistRepresentationForTruth(const QVRuntimeSystem& system, uint64_t truth) {
    return persistentPlistRepresentationForTruthIncludeDefault(system, truth, false).value_or(Dictionary{});
}
