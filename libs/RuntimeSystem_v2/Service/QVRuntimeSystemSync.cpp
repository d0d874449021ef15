#include <RuntimeSystem_v2/QVRuntimeSystemSync.h>

#include <CorvexFoundation/QVLog.h>

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

namespace {

void logUnknownType(const QVRuntimeObject& object) {
    QVLogAssertText(false, "NO", "Unknown runtime object type: %@", object.className());
}

// A child as a system or a property (at most one is set). The factories' class descriptor tells
// them apart without a dynamic_cast; an object made another way falls back to the casts.
struct ChildKind {
    const QVRuntimeSystem* system = nullptr;
    const QVRuntimeProperty* property = nullptr;
};

ChildKind kindOf(const QVRuntimeObject& child) {
    const auto& cls = child.runtimeClass();
    if (cls.isSystemClass()) return {static_cast<const QVRuntimeSystem*>(&child), nullptr};
    if (cls.isPropertyClass()) return {nullptr, static_cast<const QVRuntimeProperty*>(&child)};
    return {dynamic_cast<const QVRuntimeSystem*>(&child), dynamic_cast<const QVRuntimeProperty*>(&child)};
}

// Whether the side of the truth sends the read-only property's value (truth 0: every side does).
bool ownsReadOnly(const QVRuntimeProperty& property, uint64_t truth) {
    if (truth != QVRuntimePropertyTruthClient && truth != QVRuntimePropertyTruthServer) return true;
    return property.truth() == truth;
}

}  // namespace

std::optional<Dictionary> networkPlistRepresentationForPropertyTruth(const QVRuntimeSystem& system, uint64_t truth) {
    Dictionary form;
    // Children come in identifier order, so every entry goes in at the end.
    for (const auto& child : system.allObjects()) {
        const auto kind = kindOf(*child);
        if (const auto* childSystem = kind.system) {
            if (auto entry = networkPlistRepresentationForPropertyTruth(*childSystem, truth))
                form.emplace_hint(form.end(), child->identifier(), Value(std::move(*entry)));
        } else if (const auto* property = kind.property) {
            const uint64_t owner = property->truth();
            if (owner == QVRuntimePropertyTruthPrivate) continue;
            if ((truth == QVRuntimePropertyTruthClient || truth == QVRuntimePropertyTruthServer) && owner != truth)
                continue;
            auto value = property->plistValue();
            form.emplace_hint(form.end(), child->identifier(),
                              value ? std::move(*value) : QVRuntimeSystem::nilPlistPlaceholder());
        } else {
            logUnknownType(*child);
        }
    }
    if (form.empty()) return std::nullopt;
    return form;
}

std::optional<Dictionary> syncDiffForRemoteSystemState(const QVRuntimeSystem& system, const Dictionary& mirror,
                                                       uint64_t truth) {
    Dictionary diff;
    // Children and mirror entries are both in identifier order: one merged walk finds the entries.
    auto it = mirror.begin();
    for (const auto& child : system.allObjects()) {
        const auto& identifier = child->identifier();
        while (it != mirror.end() && it->first < identifier) ++it;
        if (it == mirror.end()) break;
        if (it->first != identifier) continue;
        const bool entryIsNil = QVRuntimeSystem::isNilPlistPlaceholder(it->second);
        const auto kind = kindOf(*child);
        if (const auto* childSystem = kind.system) {
            static const Dictionary empty;
            const Dictionary* entry = entryIsNil ? &empty : it->second.dictionary();
            if (!entry) entry = &empty;
            if (auto childDiff = syncDiffForRemoteSystemState(*childSystem, *entry, truth))
                diff.emplace_hint(diff.end(), identifier, Value(std::move(*childDiff)));
        } else if (const auto* property = kind.property) {
            if (property->truth() == QVRuntimePropertyTruthPrivate) continue;
            if (property->isReadOnly() && !ownsReadOnly(*property, truth)) continue;
            // Unchanged leaves are compared in place; only a changed one is copied out.
            if (property->isPlistValueEqualTo(entryIsNil ? nullptr : &it->second)) continue;
            auto value = property->plistValue();
            diff.emplace_hint(diff.end(), identifier,
                              value ? std::move(*value) : QVRuntimeSystem::nilPlistPlaceholder());
        } else {
            logUnknownType(*child);
        }
    }
    if (diff.empty()) return std::nullopt;
    return diff;
}

Dictionary networkPlistRepresentationOfEntries(const QVRuntimeSystem& system, const Dictionary& entries) {
    Dictionary held;
    for (const auto& [identifier, entry] : entries) {
        auto child = system.objectForIdentifier(identifier);
        if (!child) continue;
        const auto kind = kindOf(*child);
        if (const auto* childSystem = kind.system) {
            if (const auto* inner = entry.dictionary())
                held.emplace_hint(held.end(), identifier, Value(networkPlistRepresentationOfEntries(*childSystem, *inner)));
        } else if (const auto* property = kind.property) {
            if (property->truth() == QVRuntimePropertyTruthPrivate) continue;
            auto value = property->plistValue();
            held.emplace_hint(held.end(), identifier, value ? std::move(*value) : QVRuntimeSystem::nilPlistPlaceholder());
        }
    }
    return held;
}

void updateRemoteSystemStateWithSyncDiff(const QVRuntimeSystem& system, Dictionary& mirror, const Dictionary& diff) {
    // Walks the diff, not the mirror: the cost is what changes, whatever the mirror holds.
    for (const auto& [identifier, change] : diff) {
        auto entry = mirror.find(identifier);
        if (entry == mirror.end()) continue;
        auto child = system.objectForIdentifier(identifier);
        if (!child) continue;
        const auto kind = kindOf(*child);
        if (const auto* childSystem = kind.system) {
            QVLogAssert(change.isDictionary(), "system diff is an NSDictionary");
            // A system entry that is not a dictionary replaces the mirror's entry as it is.
            if (Dictionary* inner = change.isDictionary() ? entry->second.dictionary() : nullptr)
                updateRemoteSystemStateWithSyncDiff(*childSystem, *inner, *change.dictionary());
            else
                entry->second = change;
        } else if (kind.property) {
            entry->second = change;
        }
    }
}
