#pragma once
// What the device tools share: the "-display :N" option and reaching the X server's state.
#include <Platform/Device/JXX11StateStore.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Takes a leading "-display NAME" from args; else $DISPLAY.
inline std::string jxTakeDisplayArgument(std::vector<std::string>& args) {
    std::string displayName = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    if (args.size() >= 2 && args[0] == "-display") {
        displayName = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    return displayName;
}

// The X server's state, or null after telling why on standard error.
inline std::shared_ptr<JXX11StateStore> jxOpenStore(const char* tool, const std::string& displayName) {
    auto store = JXX11StateStore::open(displayName);
    if (!store) std::fprintf(stderr, "%s: cannot reach the X server \"%s\" with RandR 1.5\n", tool, displayName.c_str());
    return store;
}
