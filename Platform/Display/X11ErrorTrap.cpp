#include "X11ErrorTrap.h"

#include <cstdlib>
#include <map>
#include <mutex>

// Xlib's internal header, for the per-connection error conversion hook; it defines min and max.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#undef min
#undef max

namespace Platform::Display {

namespace {

// Traps by connection. Xlib calls the hooks without user data, on whichever thread reads the
// connection, so they find their trap here.
std::mutex gTrapsMutex;
std::map<::Display*, X11ErrorTrap*>& traps() {
    static auto* map = new std::map<::Display*, X11ErrorTrap*>();
    return *map;
}

}  // namespace

struct X11ErrorTrapHooks {
    static Bool wireToError(::Display* connection, XErrorEvent* event, xError*) {
        X11ErrorTrap* trap = nullptr;
        {
            std::lock_guard lock(gTrapsMutex);
            const auto it = traps().find(connection);
            if (it != traps().end()) trap = it->second;
        }
        if (trap) {
            trap->lastCode_.store(event->error_code, std::memory_order_release);
            trap->lastRequest_.store(event->request_code, std::memory_order_release);
            trap->errors_.fetch_add(1, std::memory_order_acq_rel);
        }
        // False: the error is consumed here and never reaches the process-wide handler.
        return False;
    }

    static void ioErrorExit(::Display*, void* data) {
        static_cast<X11ErrorTrap*>(data)->broken_.store(true, std::memory_order_release);
    }

    // Xlib's default I/O error handler ends the process before the per-connection exit hook is
    // reached; trapped connections return instead, others go to the handler found before.
    static inline XIOErrorHandler previousIOHandler = nullptr;
    static int ioError(::Display* connection) {
        bool trapped = false;
        {
            std::lock_guard lock(gTrapsMutex);
            trapped = traps().count(connection) != 0;
        }
        if (trapped) return 0;
        if (previousIOHandler) return previousIOHandler(connection);
        std::exit(1);
    }
};

void X11ErrorTrap::install(::Display* connection) {
    if (!connection || connection_) return;
    connection_ = connection;
    {
        std::lock_guard lock(gTrapsMutex);
        traps()[connection] = this;
    }
    // Every error code, core and extension alike, passes through this conversion hook first.
    for (int code = 1; code <= 255; ++code) XESetWireToError(connection, code, X11ErrorTrapHooks::wireToError);
    XSetIOErrorExitHandler(connection, X11ErrorTrapHooks::ioErrorExit, this);
    static std::once_flag once;
    std::call_once(once, [] { X11ErrorTrapHooks::previousIOHandler = XSetIOErrorHandler(X11ErrorTrapHooks::ioError); });
}

bool X11ErrorTrap::isBroken(::Display* connection) {
    std::lock_guard lock(gTrapsMutex);
    const auto it = traps().find(connection);
    return it != traps().end() && it->second->isBroken();
}

X11ErrorTrap::~X11ErrorTrap() {
    if (!connection_) return;
    std::lock_guard lock(gTrapsMutex);
    // A later connection may have been given the same address meanwhile.
    const auto it = traps().find(connection_);
    if (it != traps().end() && it->second == this) traps().erase(it);
}

}  // namespace Platform::Display
