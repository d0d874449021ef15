#pragma once
// Waiting on descriptors without a deadline. A signal's interruption is retried; any other poll()
// error (a bad descriptor set, no memory) comes back as -1 with errno set and would only repeat, so
// a waiting loop stops instead of spinning.
#include <poll.h>

#include <cerrno>

namespace Platform {

inline int pollUntilReady(pollfd* fds, nfds_t count) {
    for (;;) {
        const int ready = ::poll(fds, count, -1);
        if (ready >= 0 || errno != EINTR) return ready;
    }
}

}  // namespace Platform
