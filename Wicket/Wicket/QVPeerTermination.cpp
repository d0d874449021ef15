#include "QVPeerTermination.h"

#include <CorvexFoundation/QVAppIdentity.h>
#include <Platform/Base/Bundle.h>
#include <Platform/Base/UserDefaults.h>
#include <Platform/Workspace/RunningApplication.h>

#include <thread>

#include <unistd.h>

std::vector<std::string> QVPeerBundleIdentifiers(const std::string& mainBundleIdentifier, bool spareSecondaryApp) {
    std::vector<std::string> identifiers{mainBundleIdentifier, QVIdentityVireoMacBundleID, QVIdentityOstraMacBundleID,
                                         QVIdentityNexelViewMacBundleID};
    if (!spareSecondaryApp) identifiers.emplace_back(QVIdentityNexelSecondaryMacBundleID);
    for (const char* identifier : {QVIdentityNexelIntegrityBundleID, QVIdentityNexelFactoryBundleID,
                                   QVIdentityNexelCertificationBundleID, QVIdentityNexelQABundleID})
        identifiers.emplace_back(identifier);
    return identifiers;
}

int QVTerminatePeerApplications(const std::string& mainBundleIdentifier, bool spareSecondaryApp,
                                const QVPeerTerminationEnvironment& environment) {
    int asked = 0;
    for (const std::string& identifier : QVPeerBundleIdentifiers(mainBundleIdentifier, spareSecondaryApp)) {
        if (identifier.empty()) continue;
        for (const int process : environment.runningProcesses(identifier)) {
            if (process == environment.currentProcess) continue;
            environment.forceTerminate(process);
            ++asked;
        }
    }
    if (asked > 0) environment.sleep(std::chrono::seconds(1));
    return asked;
}

int QVTerminatePeerApplications() {
    using Platform::Workspace::RunningApplication;
    // Kept from the lookup to the termination, so each is ended as the program that was found.
    std::vector<RunningApplication> found;
    QVPeerTerminationEnvironment environment;
    environment.currentProcess = static_cast<int>(::getpid());
    environment.runningProcesses = [&found](const std::string& identifier) {
        std::vector<int> processes;
        for (auto& application : RunningApplication::runningApplicationsWithBundleIdentifier(identifier)) {
            processes.push_back(application.processIdentifier());
            found.push_back(std::move(application));
        }
        return processes;
    };
    environment.forceTerminate = [&found](int process) {
        for (const auto& application : found) {
            if (application.processIdentifier() == process) {
                application.forceTerminate();
                return;
            }
        }
    };
    environment.sleep = [](std::chrono::seconds duration) { std::this_thread::sleep_for(duration); };
    const bool spare = Platform::UserDefaults::standard().boolForKey("DebugDoNotQuitPeerApp");
    return QVTerminatePeerApplications(Platform::Bundle::main().bundleIdentifier(), spare, environment);
}
