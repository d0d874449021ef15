// jx-inject: plays the display device's hardware side through the X server, for every program of
// the session (the main program, the launcher agent) to see.
//
//   jx-inject [-display :N] plug [1|2]          a new plug (mini DisplayPort 1, USB-C 2)
//   jx-inject [-display :N] unplug              removes the virtual display, then the device
//   jx-inject [-display :N] critical CODE TEXT  raises a critical device error
//   jx-inject [-display :N] setup-error CODE TEXT  raises an error of the set-up service
//   jx-inject [-display :N] firmware supported|unsupported
//   jx-inject [-display :N] driver loaded|unloaded
//   jx-inject [-display :N] status              prints the shared state
//   jx-inject policy approve|block TEAM BUNDLE  approves or blocks a team's driver
//   jx-inject policy restart|restarted          demands a restart, or clears the demand
// The policy commands write the simulated system's policy database (JX_KEXT_POLICY_DATABASE).
#include <Platform/Device/JXDeviceSimulator.h>
#include <Platform/Device/JXKextPolicy.h>
#include "JXToolSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fputs("usage: jx-inject [-display :N] plug [1|2] | unplug | critical CODE TEXT | setup-error CODE TEXT |\n"
               "                 firmware supported|unsupported | driver loaded|unloaded | status |\n"
               "                 policy approve|block TEAM BUNDLE | policy restart|restarted\n",
               stderr);
    return 2;
}

bool parseLong(const std::string& text, long& value) {
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && end && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string displayName = jxTakeDisplayArgument(args);
    if (args.empty()) return usage();
    if (args[0] == "policy") {
        const std::string database = JXKextPolicyDatabasePath();
        bool done = false;
        if (args.size() == 4 && (args[1] == "approve" || args[1] == "block")) {
            if (!JXKextPolicyIsValidTeam(args[2]) || !JXKextPolicyIsValidBundle(args[3])) {
                std::fputs("jx-inject: a team is ten characters of A-Z and 0-9, a bundle identifier letters, digits, '.' and '-'\n",
                           stderr);
                return 2;
            }
            done = JXKextPolicySetAllowed(database, args[2], args[3], args[1] == "approve");
        } else if (args.size() == 2 && (args[1] == "restart" || args[1] == "restarted")) {
            done = JXKextPolicySetRestartPending(database, args[1] == "restart");
        } else {
            return usage();
        }
        if (!done) std::fprintf(stderr, "jx-inject: could not write the policy database %s\n", database.c_str());
        return done ? 0 : 1;
    }
    auto store = jxOpenStore("jx-inject", displayName);
    if (!store) return 1;
    JXDeviceSimulator device(store);
    const std::string& command = args[0];
    bool ok = false;
    long number = 0;
    if (command == "plug" && args.size() <= 2) {
        long identity = 2;
        if (args.size() == 2 && (!parseLong(args[1], identity) || identity < 1 || identity > 2)) return usage();
        ok = device.plug(static_cast<int>(identity));
    } else if (command == "unplug" && args.size() == 1) {
        ok = device.unplug();
    } else if ((command == "critical" || command == "setup-error") && args.size() == 3 && parseLong(args[1], number)) {
        ok = command == "critical" ? device.raiseCriticalError(number, args[2]) : device.raiseSetupFault(number, args[2]);
    } else if (command == "firmware" && args.size() == 2 && (args[1] == "supported" || args[1] == "unsupported")) {
        ok = device.setFirmwareSupported(args[1] == "supported");
    } else if (command == "driver" && args.size() == 2 && (args[1] == "loaded" || args[1] == "unloaded")) {
        ok = device.setDriverLoaded(args[1] == "loaded");
    } else if (command == "status" && args.size() == 1) {
        std::fputs(device.statusText().c_str(), stdout);
        ok = true;
    } else {
        return usage();
    }
    if (!ok) {
        std::fprintf(stderr, "jx-inject: the X server refused \"%s\"\n", command.c_str());
        return 1;
    }
    return 0;
}
