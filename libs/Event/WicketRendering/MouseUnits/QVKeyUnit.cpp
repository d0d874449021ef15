#include "QVKeyUnit.h"

#include <Event/QVMacEventCenter.h>

#include <CorvexFoundation/QVLog.h>

namespace {

constexpr uint32_t kKeyUnitModifierOrder[] = {0x80000, 0x100000, 0x40000, 0x20000, 0x10000};
constexpr uint32_t kKeyComboModifierOrder[] = {0x100000, 0x80000, 0x20000, 0x40000, 0x10000};

}  // namespace

void QVKeyUnit::renderEvent(const QVEventStruct* event) {
    QVWicketEventRenderUnit::renderEvent(event);
    if (!event) return;
    auto& key = QVMacEventCenter::sharedCenter().HIDKey();
    const QVEventKeyPayload payload = event->payload.key;
    if (payload.keyCode != 0xFFFF) {
        // What was typed is logged only at Debug.
        log_.logDebug("event->key.keyCode: %d event->key.state: %d", payload.keyCode, payload.state);
        key.postKeyCodeKeyState(payload.keyCode, payload.state);
        return;
    }
    const bool press = payload.state == 0;
    for (const uint32_t flag : kKeyUnitModifierOrder) {
        if (!(payload.modifierFlags & flag)) continue;
        key.postModifierKeyKeyDown(flag, press);
        sleepBetweenEventPost();
    }
}

void QVKeyComboUnit::renderEvent(const QVEventStruct* event) {
    QVWicketEventRenderUnit::renderEvent(event);
    if (!event) return;
    auto& key = QVMacEventCenter::sharedCenter().HIDKey();
    const QVKeyComboStruct combo = event->payload.keyCombo;
    for (const uint32_t flag : kKeyComboModifierOrder) {
        if (!(combo.modifierFlags & flag)) continue;
        key.postModifierKeyKeyDown(flag, true);
        sleepBetweenEventPost();
    }
    key.postKeyCodeKeyState(combo.keyCode, 0);
    sleepBetweenEventPost();
    key.postKeyCodeKeyState(combo.keyCode, 2);
    sleepBetweenEventPost();
    for (const uint32_t flag : kKeyComboModifierOrder) {
        if (!(combo.modifierFlags & flag)) continue;
        key.postModifierKeyKeyDown(flag, false);
        sleepBetweenEventPost();
    }
}
