#pragma once
// What a display-device session asks of the rest of the program: whether a tablet is connected
// and which product it is, where the selection goes when the virtual display comes up, and the
// HiDPI choice stored for a tablet's screen size. standard() answers from the server host, the
// screen manager and the launcher preferences; tests give their own. Copied into each session;
// its functions are called from any thread (moveSelection only on the main thread).
#include <Platform/Base/Geometry.h>

#include <functional>
#include <memory>

namespace Platform {
class Screen;
}

struct QVNexelHostFacts {
    bool connected = false;
    int remoteIdentity = 0;  // the product identity of the connected tablet
};

struct QVNexelSessionEnvironment {
    std::function<QVNexelHostFacts()> hostFacts;
    std::function<void(Platform::Size clientSize, const std::shared_ptr<Platform::Screen>& screen)> moveSelection;
    std::function<bool(Platform::Size clientSize)> retinaEnabledForClientScreenSize;

    static QVNexelSessionEnvironment standard();
};
