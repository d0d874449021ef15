#include "KeyEventReader.h"

#include "XInputConnection.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstring>
#include <map>

namespace Platform::Display {

namespace {

constexpr std::string_view kXTestKeyboardSuffix = "XTEST keyboard";

// The eight modifier keys (HID usages 224 to 231 in that order) and their flags.
struct ModifierKeyName {
    std::string_view name;
    uint32_t flag;
};
constexpr ModifierKeyName kModifierKeyNames[8] = {
    {"LCTL", 0x40000}, {"LFSH", 0x20000}, {"LALT", 0x80000}, {"LWIN", 0x100000},
    {"RCTL", 0x40000}, {"RTSH", 0x20000}, {"RALT", 0x80000}, {"RWIN", 0x100000},
};

}  // namespace

struct KeyEventReader::Impl : XInputConnection {
    std::map<unsigned, std::string> keyNames;  // by keycode; emptied when the keymap changes
    bool keyNamesRead = false;

    std::string keyNameOf(unsigned keycode) {
        if (!keyNamesRead) {
            keyNamesRead = true;
            if (XkbDescPtr desc = XkbGetMap(connection, 0, XkbUseCoreKbd)) {
                if (XkbGetNames(connection, XkbKeyNamesMask, desc) == Success && desc->names && desc->names->keys) {
                    for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
                        const char* raw = desc->names->keys[code].name;
                        keyNames[static_cast<unsigned>(code)] = std::string(raw, strnlen(raw, XkbKeyNameLength));
                    }
                }
                XkbFreeKeyboard(desc, 0, True);
            }
        }
        const auto it = keyNames.find(keycode);
        return it == keyNames.end() ? std::string() : it->second;
    }
};

KeyEventReader::KeyEventReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

KeyEventReader::~KeyEventReader() = default;

PointerEventSource KeyEventReader::sourceForDeviceName(std::string_view name) {
    if (name.substr(0, SyntheticEventOwnDeviceNamePrefix.size()) == SyntheticEventOwnDeviceNamePrefix)
        return PointerEventSource::OwnDevice;
    if (name.size() >= kXTestKeyboardSuffix.size() &&
        name.substr(name.size() - kXTestKeyboardSuffix.size()) == kXTestKeyboardSuffix)
        return PointerEventSource::XTest;
    return PointerEventSource::Other;
}

std::unique_ptr<KeyEventReader> KeyEventReader::open(const std::string& displayName) {
    auto impl = std::make_unique<Impl>();
    if (!impl->open(displayName)) return nullptr;
    unsigned char masterMask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(masterMask, XI_RawKeyPress);
    XISetMask(masterMask, XI_RawKeyRelease);
    // Keymap changes (a new layout) rename keys.
    XkbSelectEvents(impl->connection, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                    XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    if (!impl->selectOnRoot(masterMask, sizeof masterMask)) return nullptr;
    return std::make_unique<KeyEventReader>(std::move(impl));
}

int KeyEventReader::fileDescriptor() const {
    return ConnectionNumber(impl_->connection);
}

std::vector<KeySample> KeyEventReader::readKeys() {
    std::vector<KeySample> keys;
    ::Display* dpy = impl_->connection;
    while (!impl_->trap.isBroken() && XPending(dpy) > 0) {
        XEvent xev;
        XNextEvent(dpy, &xev);
        XGenericEventCookie* cookie = &xev.xcookie;
        if (cookie->type != GenericEvent) {
            // An Xkb notice: the names are read again on the next key.
            impl_->keyNames.clear();
            impl_->keyNamesRead = false;
            continue;
        }
        if (cookie->extension != impl_->opcode || !XGetEventData(dpy, cookie)) continue;
        if (cookie->evtype == XI_HierarchyChanged) {
            impl_->forgetDeviceNames();
        } else if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            KeySample sample;
            sample.press = cookie->evtype == XI_RawKeyPress;
            sample.keycode = static_cast<unsigned>(raw->detail);
            sample.source = sourceForDeviceName(impl_->deviceName(raw->sourceid));
            sample.keyName = impl_->keyNameOf(sample.keycode);
            keys.push_back(std::move(sample));
        }
        XFreeEventData(dpy, cookie);
    }
    return keys;
}

std::vector<KeySample> KeyEventReader::readKeys(std::size_t count, std::chrono::milliseconds limit) {
    return impl_->readAtLeast<KeySample>(count, limit, [this] { return readKeys(); });
}

int HardwareModifierWatcher::slot(std::string_view keyName) {
    for (int i = 0; i < 8; ++i)
        if (kModifierKeyNames[i].name == keyName) return i;
    return -1;
}

uint32_t HardwareModifierWatcher::modifierFlagForKeyName(std::string_view keyName) {
    const int i = slot(keyName);
    return i < 0 ? 0 : kModifierKeyNames[i].flag;
}

bool HardwareModifierWatcher::update(const KeySample& sample) {
    if (sample.source != PointerEventSource::Other) return false;
    const int i = slot(sample.keyName);
    if (i < 0) return false;
    const uint32_t before = flags();
    held_[i] = sample.press ? 1 : 0;
    return flags() != before;
}

uint32_t HardwareModifierWatcher::flags() const {
    uint32_t flags = 0;
    for (int i = 0; i < 8; ++i)
        if (held_[i]) flags |= kModifierKeyNames[i].flag;
    return flags;
}

}  // namespace Platform::Display
