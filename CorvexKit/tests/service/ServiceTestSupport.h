#pragma once
// Helpers of the connectivity service and timekeeper tests: a virtual clock installed for a
// scope, and a user-defaults file of the test's own with a timekeeper over it.
#include <CorvexKit/QVConnectivityTimekeeper.h>

#include <Platform/Base/Clock.h>
#include <Platform/Base/UserDefaults.h>
#include <QVTestSupport/TempFolder.h>
#include <QVTestSupport/VirtualTime.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace service_test {

using VirtualClockScope = VirtualTime;

// Own defaults file and timekeeper, so nothing touches the process's standard defaults.
struct Store {
    TempFolder folder;
    std::filesystem::path file = folder.path() / "defaults.plist";
    std::unique_ptr<Platform::UserDefaults> defaults =
        std::make_unique<Platform::UserDefaults>(file, std::vector<std::string>{});
    std::unique_ptr<QVConnectivityTimekeeper> timekeeper = std::make_unique<QVConnectivityTimekeeper>(*defaults);
};

}  // namespace service_test
