#include "XRX11KeyboardSource.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/ErrnoText.h>
#include <Platform/Base/Poll.h>
#include <Platform/Base/RunLoop.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <xcb/xcb.h>
// xkb.h names a field "explicit", which C++ reserves.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
#include <xkbcommon/xkbcommon-x11.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The rules names property holds five short strings; more than this is not a rules name.
constexpr uint32_t kRulesNamesMaxLongs = 256;

std::vector<std::string> splitAt(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

}  // namespace

struct XRX11KeyboardSource::Impl {
    xcb_connection_t* connection = nullptr;
    xkb_context* context = nullptr;
    int32_t device = -1;
    uint8_t firstEvent = 0;
    int wakeFd = -1;
    std::thread thread;
    std::mutex handlerLock;
    std::shared_ptr<std::function<void()>> handler;
    std::atomic<bool> noticePending{false};

    ~Impl() {
        if (thread.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = write(wakeFd, &one, sizeof one);
            thread.join();
        }
        if (wakeFd >= 0) close(wakeFd);
        if (context) xkb_context_unref(context);
        if (connection) xcb_disconnect(connection);
    }

    bool broken() const { return !connection || xcb_connection_has_error(connection); }

    std::optional<uint8_t> effectiveGroup() {
        if (broken()) return std::nullopt;
        auto* reply = xcb_xkb_get_state_reply(connection, xcb_xkb_get_state(connection, xcb_xkb_device_spec_t(device)),
                                              nullptr);
        if (!reply) return std::nullopt;
        const uint8_t group = reply->group;
        std::free(reply);
        return group;
    }

    // Rules, model, layout, variant, options as the server last set them.
    std::vector<std::string> rulesNames() {
        if (broken()) return {};
        static constexpr char kName[] = "_XKB_RULES_NAMES";
        auto* atom = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof kName - 1, kName), nullptr);
        if (!atom) return {};
        const xcb_atom_t name = atom->atom;
        std::free(atom);
        if (name == XCB_ATOM_NONE) return {};
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        auto* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, root, name, XCB_ATOM_STRING, 0, kRulesNamesMaxLongs), nullptr);
        if (!reply) return {};
        std::vector<std::string> names;
        if (reply->format == 8) {
            const int length = xcb_get_property_value_length(reply);
            const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply));
            if (length > 0 && bytes) names = splitAt(std::string_view(bytes, size_t(length)), '\0');
        }
        std::free(reply);
        names.resize(5);
        return names;
    }

    std::optional<std::pair<uint16_t, uint16_t>> repeatTiming() {
        if (broken()) return std::nullopt;
        auto* reply = xcb_xkb_get_controls_reply(
            connection, xcb_xkb_get_controls(connection, xcb_xkb_device_spec_t(device)), nullptr);
        if (!reply) return std::nullopt;
        const std::pair<uint16_t, uint16_t> timing{reply->repeatDelay, reply->repeatInterval};
        std::free(reply);
        return timing;
    }

    void watch() {
        const int fd = xcb_get_file_descriptor(connection);
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (Platform::pollUntilReady(fds, 2) < 0) {
                QVLogError("Keyboard layout watcher stopped, poll failed: %@", QVErrnoText(errno));
                return;
            }
            if (fds[1].revents) return;
            bool changed = false;
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                if ((event->response_type & 0x7F) == firstEvent) {
                    const uint8_t xkbType = reinterpret_cast<const uint8_t*>(event)[1];
                    if (xkbType == XCB_XKB_STATE_NOTIFY) {
                        const auto* state = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
                        changed |= (state->changed & XCB_XKB_STATE_PART_GROUP_STATE) != 0;
                    } else if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY) {
                        changed = true;
                    }
                }
                std::free(event);
            }
            if (xcb_connection_has_error(connection)) return;
            if (changed && !noticePending.exchange(true)) postNotice();
        }
    }

    // One notice on the main run loop per burst; dropped once the source is gone.
    void postNotice() {
        Platform::RunLoop::main().post([this, weak = std::weak_ptr<int>(alive)] {
            // The source is destroyed on the main thread: alive here means alive throughout.
            if (!weak.lock()) return;
            noticePending = false;
            std::shared_ptr<std::function<void()>> current;
            {
                std::lock_guard guard(handlerLock);
                current = handler;
            }
            if (current) (*current)();
        });
    }

    std::shared_ptr<int> alive = std::make_shared<int>(0);
};

XRX11KeyboardSource::XRX11KeyboardSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

XRX11KeyboardSource::~XRX11KeyboardSource() {
    {
        std::lock_guard guard(impl_->handlerLock);
        impl_->handler.reset();
    }
}

std::unique_ptr<XRX11KeyboardSource> XRX11KeyboardSource::open(const std::string& displayName) {
    auto impl = std::make_unique<Impl>();
    impl->connection = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), nullptr);
    if (impl->broken()) return nullptr;
    uint8_t firstError = 0;
    if (!xkb_x11_setup_xkb_extension(impl->connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &impl->firstEvent,
                                     &firstError))
        return nullptr;
    impl->device = xkb_x11_get_core_keyboard_device_id(impl->connection);
    impl->context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (impl->device < 0 || !impl->context) return nullptr;
    xkb_context_set_log_level(impl->context, XKB_LOG_LEVEL_CRITICAL);
    const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                            XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    const uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
                              XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
                              XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    auto* error = xcb_request_check(impl->connection,
                                    xcb_xkb_select_events_checked(impl->connection, xcb_xkb_device_spec_t(impl->device),
                                                                  events, 0, events, mapParts, mapParts, nullptr));
    if (error) {
        std::free(error);
        return nullptr;
    }
    impl->wakeFd = eventfd(0, EFD_CLOEXEC);
    if (impl->wakeFd < 0) return nullptr;
    impl->thread = std::thread([raw = impl.get()] { raw->watch(); });
    return std::make_unique<XRX11KeyboardSource>(std::move(impl));
}

std::shared_ptr<const XRKeymapTranslator> XRX11KeyboardSource::currentLayout() {
    const auto group = impl_->effectiveGroup();
    if (!group) return nullptr;
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(impl_->context, impl_->connection, impl_->device,
                                                        XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return nullptr;
    auto translator = std::make_shared<XRKeymapTranslator>(keymap, *group);
    xkb_keymap_unref(keymap);
    return translator;
}

std::optional<int64_t> XRX11KeyboardSource::layoutType() {
    const auto names = impl_->rulesNames();
    if (names.empty()) return std::nullopt;
    const auto layouts = splitAt(names[2], ',');
    const uint8_t group = impl_->effectiveGroup().value_or(0);
    return XRKeyboardLayoutTypeForNames(names[1], group < layouts.size() ? layouts[group] : layouts.front());
}

std::optional<double> XRX11KeyboardSource::keyRepeatDelay() {
    const auto timing = impl_->repeatTiming();
    if (!timing) return std::nullopt;
    return timing->first / 1000.0;
}

std::optional<double> XRX11KeyboardSource::keyRepeatInterval() {
    const auto timing = impl_->repeatTiming();
    if (!timing) return std::nullopt;
    return timing->second / 1000.0;
}

void XRX11KeyboardSource::setInputSourceChangedHandler(std::function<void()> handler) {
    std::lock_guard guard(impl_->handlerLock);
    impl_->handler = handler ? std::make_shared<std::function<void()>>(std::move(handler)) : nullptr;
}
