#pragma once
// The persistent representation of a runtime system: what the runtime storage file holds of it.
// Transient properties are left out, and so are properties owned by the other side (truth 1 or
// 2 selects a side, private properties are kept by both; any other truth keeps every owner).
// Values at their defaults are left out, except inside an atomic system that is not entirely at
// its default, which is written whole. Pure functions of the tree; any thread.
#include <RuntimeSystem_v2/QVRuntimeSystem.h>

#include <optional>

// The root's representation; an empty dictionary when nothing is stored.
Platform::Plist::Dictionary persistentPlistRepresentationForTruth(const QVRuntimeSystem& system, uint64_t truth);
// The recursive parts: nil when nothing of the system is stored.
std::optional<Platform::Plist::Dictionary> persistentPlistRepresentationForTruthIncludeDefault(
    const QVRuntimeSystem& system, uint64_t truth, bool includeDefault);
QVPlistValue persistentPlistValueForPropertyTruthIncludeDefault(const QVRuntimeProperty& property, uint64_t truth,
                                                                bool includeDefault);
