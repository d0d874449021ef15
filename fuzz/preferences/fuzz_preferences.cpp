// Preference messages from the peer and the stored values they leave. Input: one byte (bits 0-1
// the message type, bit 2 the role, bit 3 whether the rest is a compressed payload as it arrives
// or a property list to be sent compressed), then the payload. Whatever the message makes of the
// stored dictionary, every value in it is loaded as a shortcut and as a gesture preference: a
// shortcut that loads writes back a list that loads to the same combination.
#include <Preferences/QVGesturePreference.h>
#include <Preferences/QVKeyboardShortcut.h>
#include <Preferences/QVPreferencesService.h>

#include <CorvexFoundation/QVCompress.h>
#include <CorvexKit/QVMessageInfo.h>

#include <cstdint>
#include <cstdlib>
#include <span>

using Platform::Plist::Dictionary;
using Platform::Plist::Value;

namespace {

void loadEveryWay(const Value& value) {
    QVKeyboardShortcut shortcut;
    if (shortcut.loadPlist(value)) {
        QVKeyboardShortcut back;
        if (!back.loadPlist(shortcut.plist()) || back.keyCode() != shortcut.keyCode() ||
            back.modifierFlags() != shortcut.modifierFlags())
            std::abort();
    }
    QVGesturePreference gesture;
    gesture.loadPlist(value);
    QVGesturePreference again;
    if (!again.loadPlist(gesture.plist())) std::abort();  // a missing name is written empty
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static auto server = QVService::serverServiceWithChannel<QVPreferencesService>(nullptr);
    static auto client = QVService::clientServiceWithChannel<QVPreferencesService>(nullptr);
    const uint8_t control = data[0];
    const std::span<const uint8_t> rest(data + 1, size - 1);

    std::optional<std::vector<uint8_t>> payload = (control & 8) ? QVDecompress(rest)
                                                                : std::optional<std::vector<uint8_t>>(
                                                                      std::vector<uint8_t>(rest.begin(), rest.end()));
    std::optional<Value> plist;
    if (payload) {
        Platform::Plist::ReadLimits limits;
        limits.maxObjects = QVUserDefaultsServiceMaxReceivedObjects;
        plist = Platform::Plist::read(*payload, nullptr, limits);
    }
    if (plist) loadEveryWay(*plist);

    const Dictionary stored{{"serverButton0Shortcut", *QVKeyboardShortcut(49, 0x100000).plist()}};
    auto& service = (control & 4) ? *client : *server;
    auto changed = service.prefsAfterReceivedCommand(static_cast<uint8_t>(control & 3), plist, stored);
    if (!changed) return 0;
    if ((control & 3) == QVPreferencesMessageTypeInit && service.role() != QVPeerRoleClient) std::abort();
    QVUserDefaultsService::fitsContainer(*changed);
    for (const auto& [key, value] : *changed) loadEveryWay(value);
    return 0;
}
