#pragma once
// The sync operations of a runtime system: its network form (what one side owns, as a
// property-list dictionary keyed by identifiers), the difference between the tree and a mirror of
// the peer's state, and the mirror update after a difference was sent. Private properties (truth
// 3) appear in none of them. Pure functions of the tree and their arguments (the update changes
// only the mirror it is given); any thread (the systems' and collections' locks are taken while
// values are read).
#include <RuntimeSystem_v2/QVRuntimeSystem.h>

#include <optional>

// Identifier → child entry: a child system's own form (left out when empty); a property when
// truth is 0 (every non-private property) or equals the property's truth: its plistValue, or the
// nil placeholder for nil. Nil when empty.
std::optional<Platform::Plist::Dictionary> networkPlistRepresentationForPropertyTruth(const QVRuntimeSystem& system,
                                                                                      uint64_t truth);
// What differs between the tree and the mirror, only for identifiers the mirror holds; a nil
// placeholder in the mirror counts as nil. With truth 1 or 2 (the sending side's), a read-only
// property of the other truth is left out: neither side can apply it, so the owner's value stands
// and pushing ours would only be refused. Nil when nothing differs.
std::optional<Platform::Plist::Dictionary> syncDiffForRemoteSystemState(const QVRuntimeSystem& system,
                                                                        const Platform::Plist::Dictionary& mirror,
                                                                        uint64_t truth = 0);
// The tree's own entries (as in the network form for truth 0) for the identifiers entries names,
// nested alike: what this side holds for them after applying them.
Platform::Plist::Dictionary networkPlistRepresentationOfEntries(const QVRuntimeSystem& system,
                                                                const Platform::Plist::Dictionary& entries);
// Puts the diff's entries into the mirror, in place, for identifiers present in both (none
// added). Costs what the diff holds, not what the mirror does.
void updateRemoteSystemStateWithSyncDiff(const QVRuntimeSystem& system, Platform::Plist::Dictionary& mirror,
                                         const Platform::Plist::Dictionary& diff);
