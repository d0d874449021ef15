#include <RuntimeSystem_v2/QVRuntimeSystemSync.h>

#include <CorvexFoundation/QVLog.h>

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

namespace {

void logUnknownType(const QVRuntimeObject& object) {
    QVLogAssertText(false, "NO", "Unknown runtime object type: %@", object.className());
}

}  // namespace

std::optional<Dictionary> networkPlistRepresentationForPropertyTruth(const QVRuntimeSystem& system, uint64_t truth) {
    Dictionary form;
    for (const auto& child : system.allObjects()) {
        if (const auto* childSystem = dynamic_cast<const QVRuntimeSystem*>(child.get())) {
            if (auto entry = networkPlistRepresentationForPropertyTruth(*childSystem, truth))
                form.emplace(child->identifier(), Value(std::move(*entry)));
        } else if (const auto* property = dynamic_cast<const QVRuntimeProperty*>(child.get())) {
            const uint64_t owner = property->truth();
            if (owner == QVRuntimePropertyTruthPrivate) continue;
            if ((truth == QVRuntimePropertyTruthClient || truth == QVRuntimePropertyTruthServer) && owner != truth)
                continue;
            auto value = property->plistValue();
            form.emplace(child->identifier(), value ? std::move(*value) : QVRuntimeSystem::nilPlistPlaceholder());
        } else {
            logUnknownType(*child);
        }
    }
    if (form.empty()) return std::nullopt;
    return form;
}

std::optional<Dictionary> syncDiffForRemoteSystemState(const QVRuntimeSystem& system, const Dictionary& mirror) {
    Dictionary diff;
    for (const auto& child : system.allObjects()) {
        auto it = mirror.find(child->identifier());
        if (it == mirror.end()) continue;
        const bool entryIsNil = QVRuntimeSystem::isNilPlistPlaceholder(it->second);
        if (const auto* childSystem = dynamic_cast<const QVRuntimeSystem*>(child.get())) {
            static const Dictionary empty;
            const Dictionary* entry = entryIsNil ? &empty : it->second.dictionary();
            if (!entry) entry = &empty;
            if (auto childDiff = syncDiffForRemoteSystemState(*childSystem, *entry))
                diff.emplace(child->identifier(), Value(std::move(*childDiff)));
        } else if (const auto* property = dynamic_cast<const QVRuntimeProperty*>(child.get())) {
            if (property->truth() == QVRuntimePropertyTruthPrivate) continue;
            auto value = property->plistValue();
            if (!value && entryIsNil) continue;
            if (value && !entryIsNil && *value == it->second) continue;
            diff.emplace(child->identifier(), value ? std::move(*value) : QVRuntimeSystem::nilPlistPlaceholder());
        } else {
            logUnknownType(*child);
        }
    }
    if (diff.empty()) return std::nullopt;
    return diff;
}

Dictionary updateRemoteSystemStateWithSyncDiff(const QVRuntimeSystem& system, const Dictionary& mirror,
                                               const Dictionary& diff) {
    Dictionary updated = mirror;
    for (auto& [identifier, entry] : updated) {
        auto change = diff.find(identifier);
        if (change == diff.end()) continue;
        auto child = system.objectForIdentifier(identifier);
        if (!child) continue;
        if (auto childSystem = std::dynamic_pointer_cast<QVRuntimeSystem>(child)) {
            QVLogAssert(change->second.isDictionary(), "system diff is an NSDictionary");
            // A system entry that is not a dictionary replaces the mirror's entry as it is.
            if (change->second.isDictionary() && entry.isDictionary())
                entry = Value(updateRemoteSystemStateWithSyncDiff(*childSystem, *entry.dictionary(),
                                                                  *change->second.dictionary()));
            else
                entry = change->second;
        } else if (std::dynamic_pointer_cast<QVRuntimeProperty>(child)) {
            entry = change->second;
        }
    }
    return updated;
}
