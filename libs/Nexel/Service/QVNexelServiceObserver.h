#pragma once
// Observers of the display-device service's tablet requests. Both calls come on the connectivity
// library's receive thread; an observer moves its work where it belongs.
#include <cstdint>

class QVNexelServiceObserver {
public:
    virtual ~QVNexelServiceObserver() = default;
    virtual void didReceiveMoveNexelScreenInDirectionAlignment(uint64_t /*direction*/, uint64_t /*alignment*/) {}
    virtual void didReceiveDisplaySystemPreferences() {}
};
