#pragma once
// global.workspace.appProfileRepository: the tablet's shortcut profiles by application. Exists in
// the classic and top tablet editions only. Thread-safe as any runtime system.
#include <RuntimeSystem_v2/QVRuntimeSystem.h>

class XRAppProfileSystem : public QVRuntimeSystem {
public:
    using QVRuntimeSystem::QVRuntimeSystem;
};
