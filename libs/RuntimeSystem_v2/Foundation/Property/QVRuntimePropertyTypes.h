#pragma once
// Who owns a property's value, and whether it is written to the runtime storage file.
#include <cstdint>

enum QVRuntimePropertyTruth : uint64_t {
    // The tablet owns the value: sent in the tablet's init message and adopted by the Mac.
    QVRuntimePropertyTruthClient = 1,
    // The Mac owns the value: sent in the Mac's init message.
    QVRuntimePropertyTruthServer = 2,
    // Local only: never in any runtime message.
    QVRuntimePropertyTruthPrivate = 3,
};

// Any value other than Transient counts as persistent.
enum QVRuntimePropertyStorage : uint64_t {
    QVRuntimePropertyStoragePersistent = 0,
    QVRuntimePropertyStorageTransient = 1,
};
