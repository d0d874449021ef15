// Reads and writes the launcher preferences from a process of its own.
//   JXPrefsHelper set-retina W H 0|1     JXPrefsHelper retina W H (prints 0 or 1)
//   JXPrefsHelper set-sounds-disabled 0|1
#include <Platform/Device/JXLauncherPreferences.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    auto& preferences = JXLauncherPreferences::defaultPreferences();
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "set-retina" && argc == 5) {
        preferences.setRetinaEnabledForClientScreenSize(std::atoi(argv[4]) != 0,
                                                        Platform::Size{std::atof(argv[2]), std::atof(argv[3])});
        return 0;
    }
    if (command == "retina" && argc == 4) {
        std::printf("%d\n", preferences.retinaEnabledForClientScreenSize(Platform::Size{std::atof(argv[2]), std::atof(argv[3])}));
        return 0;
    }
    if (command == "set-sounds-disabled" && argc == 3) {
        preferences.setSoundEffectsDisabled(std::atoi(argv[2]) != 0);
        return 0;
    }
    return 2;
}
