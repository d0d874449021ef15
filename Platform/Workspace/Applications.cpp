#include "Applications.h"

#include "ApplicationVersions.h"
#include "DesktopApplicationsBackend.h"

#include <Platform/Base/RunLoop.h>

#include <mutex>

namespace Platform::Workspace {

namespace {

std::mutex gApplicationsLock;
std::shared_ptr<ApplicationsBackend> gApplicationsBackend;

}  // namespace

void setApplicationsBackend(std::shared_ptr<ApplicationsBackend> backend) {
    std::shared_ptr<ApplicationsBackend> old;
    {
        std::lock_guard guard(gApplicationsLock);
        old = std::exchange(gApplicationsBackend, std::move(backend));
    }
    // Versions read through the old back end are not this one's.
    forgetApplicationVersions();
}

std::shared_ptr<ApplicationsBackend> applicationsBackend() {
    std::lock_guard guard(gApplicationsLock);
    if (!gApplicationsBackend) gApplicationsBackend = DesktopApplicationsBackend::make();
    return gApplicationsBackend;
}

NotificationCenter& notificationCenter() {
    static NotificationCenter& center = *new NotificationCenter;
    return center;
}

void postApplicationNotification(const std::string& name, const Application& application) {
    RunLoop::main().post([name, application] { notificationCenter().post(name, nullptr, application); });
}

}  // namespace Platform::Workspace
