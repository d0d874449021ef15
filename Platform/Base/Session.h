#pragma once
// This user's session: the processes of this user started on this process's X display. A user
// may have several sessions at once (a desktop, a remote one, a virtual server), each with its own
// copies of the programs; what one session finds running or ends is its own.
#include <sys/types.h>

#include <string>
#include <string_view>

namespace Platform {

// An X display name ("[host]:display[.screen]") without its screen number, a "unix" host being the
// local one: ":1", ":1.0" and "unix:1" give ":1". A name without a colon is returned as it is.
std::string displayWithoutScreen(std::string_view name);

// Whether the process is this user's, was started on this process's display (DISPLAY in the
// environment it started with; both unset counts as the same) and runs in this network namespace
// (where the same display name reaches another server). This process is; a process that is gone
// is not.
bool processIsInThisSession(pid_t pid);

}  // namespace Platform
