#include "WindowManagerHints.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Platform::Kit {

namespace {

// The bound on the atoms read back from _NET_WM_STATE (another client may have written it).
constexpr uint32_t maxStateAtoms = 64;

xcb_connection_t* connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
}

xcb_window_t nativeWindow(QWidget& window) {
    return static_cast<xcb_window_t>(window.winId());
}

xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t window) {
    xcb_get_geometry_reply_t* reply = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    const xcb_window_t root = reply ? reply->root : xcb_window_t{XCB_WINDOW_NONE};
    std::free(reply);
    return root;
}

bool isMapped(xcb_connection_t* c, xcb_window_t window) {
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const bool mapped = reply && reply->map_state != XCB_MAP_STATE_UNMAPPED;
    std::free(reply);
    return mapped;
}

// A 32-bit property of one value, or none.
std::optional<uint32_t> cardinal(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    std::optional<uint32_t> value;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        std::memcpy(&value.emplace(), xcb_get_property_value(reply), 4);
    std::free(reply);
    return value;
}

std::vector<xcb_atom_t> stateAtoms(xcb_connection_t* c, xcb_window_t window, xcb_atom_t state) {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, state, XCB_ATOM_ATOM, 0, maxStateAtoms), nullptr);
    std::vector<xcb_atom_t> atoms;
    if (reply && reply->format == 32) {
        const int bytes = std::max(0, xcb_get_property_value_length(reply));
        const auto count = std::min<std::size_t>(static_cast<std::size_t>(bytes) / 4, maxStateAtoms);
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        atoms.assign(values, values + count);
    }
    std::free(reply);
    return atoms;
}

void sendToRoot(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type, uint32_t d0, uint32_t d1) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    event.data.data32[3] = 1;  // source: a normal application
    xcb_send_event(c, 0, rootOf(c, window),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

}  // namespace

bool setWindowOnAllDesktops(QWidget& window, bool onAllDesktops) {
    xcb_connection_t* c = connection();
    if (!c) return false;
    const xcb_window_t id = nativeWindow(window);
    const xcb_atom_t desktop = atom(c, "_NET_WM_DESKTOP"), state = atom(c, "_NET_WM_STATE"),
                     sticky = atom(c, "_NET_WM_STATE_STICKY");
    if (!desktop || !state || !sticky) return false;
    if (onAllDesktops) {
        const uint32_t all = AllDesktops;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &all);
    } else {
        xcb_delete_property(c, id, desktop);
    }
    std::vector<xcb_atom_t> atoms = stateAtoms(c, id, state);
    std::erase(atoms, sticky);
    if (onAllDesktops) atoms.push_back(sticky);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, static_cast<uint32_t>(atoms.size()),
                        atoms.data());
    if (isMapped(c, id)) {
        // A running window manager owns both properties of a mapped window: ask it.
        if (onAllDesktops) sendToRoot(c, id, desktop, AllDesktops, 0);
        sendToRoot(c, id, state, onAllDesktops ? 1 : 0, sticky);
    }
    xcb_flush(c);
    return true;
}

bool setWindowShadowSuppressed(QWidget& window, bool suppressed) {
    if (window.windowFlags().testFlag(Qt::NoDropShadowWindowHint) != suppressed) {
        // A change of flags hides a shown window.
        const bool wasVisible = window.isVisible();
        window.setWindowFlag(Qt::NoDropShadowWindowHint, suppressed);
        if (wasVisible) window.show();
    }
    xcb_connection_t* c = connection();
    if (!c) return false;
    const xcb_window_t id = nativeWindow(window);
    const xcb_atom_t shadow = atom(c, "_COMPTON_SHADOW");
    if (!shadow) return false;
    if (suppressed) {
        const uint32_t none = 0;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, shadow, XCB_ATOM_CARDINAL, 32, 1, &none);
    } else {
        xcb_delete_property(c, id, shadow);
    }
    xcb_flush(c);
    return true;
}

std::optional<uint32_t> windowDesktop(QWidget& window) {
    xcb_connection_t* c = connection();
    return c ? cardinal(c, nativeWindow(window), atom(c, "_NET_WM_DESKTOP")) : std::nullopt;
}

bool windowIsSticky(QWidget& window) {
    xcb_connection_t* c = connection();
    if (!c) return false;
    const auto atoms = stateAtoms(c, nativeWindow(window), atom(c, "_NET_WM_STATE"));
    return std::find(atoms.begin(), atoms.end(), atom(c, "_NET_WM_STATE_STICKY")) != atoms.end();
}

std::optional<uint32_t> windowShadowProperty(QWidget& window) {
    xcb_connection_t* c = connection();
    return c ? cardinal(c, nativeWindow(window), atom(c, "_COMPTON_SHADOW")) : std::nullopt;
}

}  // namespace Platform::Kit
