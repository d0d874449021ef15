#pragma once
// What a top-level window asks of the X window manager and compositor beyond Qt's own flags:
// to show on every desktop (EWMH: _NET_WM_DESKTOP 0xFFFFFFFF and the _NET_WM_STATE_STICKY
// state), and to draw no shadow (_COMPTON_SHADOW 0, which the compton/picom family reads; Qt's
// Qt::NoDropShadowWindowHint serves the other platforms). Written as properties of the native
// window, which is enough before it is mapped (Qt keeps state atoms it finds there); on a mapped
// window the desktop and the state also go to the root window as the EWMH client messages, for
// a window manager to act on. Off xcb these do nothing and answer false. Main thread only.
#include <cstdint>
#include <optional>

class QWidget;

namespace Platform::Kit {

inline constexpr uint32_t AllDesktops = 0xFFFFFFFFu;

// The widget's native window is made if it has none yet.
bool setWindowOnAllDesktops(QWidget& window, bool onAllDesktops);
bool setWindowShadowSuppressed(QWidget& window, bool suppressed);

// What the native window's properties say now (tests): its _NET_WM_DESKTOP, whether
// _NET_WM_STATE holds _NET_WM_STATE_STICKY, and its _COMPTON_SHADOW; none off xcb or unset.
std::optional<uint32_t> windowDesktop(QWidget& window);
bool windowIsSticky(QWidget& window);
std::optional<uint32_t> windowShadowProperty(QWidget& window);

}  // namespace Platform::Kit
