#pragma once
// Installed applications' versions, read off the main thread. Reading one runs the package tool
// (dpkg-query), which can take seconds: reads run one at a time on a queue of their own and each
// answer is posted on the main loop as kApplicationVersionDidChangeNotification on
// notificationCenter(), with the path (std::string) as the user information. A version found is
// kept for the process. A path without one (Flatpak, Snap and AppImage programs, anything under
// /usr/local: no package owns them) is logged once at info level and read again only when asked
// after kApplicationVersionRetryInterval. Replacing the applications back end forgets everything.
// Any thread; never blocks on a read.
#include <chrono>
#include <optional>
#include <string>

namespace Platform::Workspace {

inline constexpr const char* kApplicationVersionDidChangeNotification = "QVApplicationVersionDidChangeNotification";
inline constexpr std::chrono::seconds kApplicationVersionRetryInterval{60};

// The version of the application at path when known; none while it is being read or when it is
// missing. Asking starts a read when none ran yet, or when the last found nothing and the retry
// interval has passed.
std::optional<std::string> applicationVersion(const std::string& path);
// Drops every version known or being read (answers of reads already running are ignored).
void forgetApplicationVersions();

}  // namespace Platform::Workspace
