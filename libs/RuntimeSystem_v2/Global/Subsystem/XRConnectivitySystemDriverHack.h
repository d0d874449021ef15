#pragma once
// An object the connectivity system may hold for a display driver; nothing in this program sets
// or reads one.
class XRConnectivitySystemDriverHack {
public:
    virtual ~XRConnectivitySystemDriverHack() = default;
};
