#include "QVSidebarButtonUnit.h"

#include <ScreenManagerUI/QVScreenManager.h>

#include <cmath>
#include <cstring>
#include <string>

void QVSidebarButtonUnit::renderEvent(const QVEventStruct* event) {
    QVWicketEventRenderUnit::renderEvent(event);
    if (!event) return;
    const std::string key = "serverButton" + std::to_string(event->payload.button) + "Shortcut";
    const auto shortcut = preferencesService_ ? preferencesService_->keyboardShortcutForKey(key) : nullptr;
    if (!shortcut) {
        log_.logError("userKeyCombo for event:%@ is nil", QVEventDescription(event));
        return;
    }
    QVEventStruct combo{};
    combo.header.sequenceIndex = event->header.sequenceIndex;
    combo.header.type = QVEventKeyCombo;
    std::memcpy(&combo.payload.keyCombo, shortcut->keyComboStruct(), sizeof combo.payload.keyCombo);
    if (keyComboRenderUnit_) keyComboRenderUnit_->renderEvent(&combo);
}

void QVCursorUnit::renderEvent(const QVEventStruct* event) {
    QVWicketEventRenderUnit::renderEvent(event);
    if (!event || !screenManager_) return;
    const auto& selection = screenManager_->screenSelection();
    const QVEventPoint point = event->payload.point;
    if (!selection || !std::isfinite(point.x) || !std::isfinite(point.y)) return;
    screenManager_->setDebugCGEventLocation(
        selection->displayEventPointFromNormalizedPoint({static_cast<double>(point.x), static_cast<double>(point.y)}));
    if (event->header.type == QVEventPenDownType) screenManager_->setDebugShowCGEvent(true);
}

void QVCursorUnit::setScreenManager(QVScreenManager* manager) {
    screenManager_ = manager;
    if (screenManager_) screenManager_->setDebugShowCGEvent(!isEnabled());
}

void QVCursorUnit::setDisabled(bool disabled) {
    QVWicketEventRenderUnit::setDisabled(disabled);
    if (screenManager_) screenManager_->setDebugShowCGEvent(!isEnabled());
}
