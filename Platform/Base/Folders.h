#pragma once
// Per-user folders and facts about the running executable.
#include <filesystem>
#include <string>

namespace Platform {

enum class LibraryFolder { Logs, ApplicationSupport, Preferences, Caches };

// Logs → $XDG_STATE_HOME (~/.local/state), ApplicationSupport → $XDG_DATA_HOME (~/.local/share),
// Preferences → $XDG_CONFIG_HOME (~/.config), Caches → $XDG_CACHE_HOME (~/.cache). A variable that
// is unset, empty or relative is ignored. The home folder is $HOME when absolute, else the
// password database's; without either the result is empty. Folders are not created.
std::filesystem::path userLibraryPath(LibraryFolder which);
// The absolute path of the running executable (/proc/self/exe); empty when unreadable.
std::string executablePath();
// The executable's file name.
std::string processName();

}  // namespace Platform
