#include "QVInputReplayUnits.h"

QVInputReplayUnits::QVInputReplayUnits(const std::shared_ptr<QVScreenSelection>& selection,
                                       QVScreenManager* screenManager,
                                       std::shared_ptr<QVPreferencesService> preferencesService)
    : key(QVWicketEventRenderUnit::renderUnitWithScreenSelection<QVKeyUnit>(selection)),
      pen(QVWicketEventRenderUnit::renderUnitWithScreenSelection<QVPenUnit>(selection)),
      button(QVWicketEventRenderUnit::renderUnitWithScreenSelection<QVSidebarButtonUnit>(selection)),
      keyCombo(QVWicketEventRenderUnit::renderUnitWithScreenSelection<QVKeyComboUnit>(selection)),
      mouse(QVWicketEventRenderUnit::renderUnitWithScreenSelection<QVMouseUnit>(selection)) {
    pen->setScreenManager(screenManager);
    button->setKeyComboRenderUnit(keyCombo);
    button->setPreferencesService(std::move(preferencesService));
    cursor->setScreenManager(screenManager);
    cursor->setDisabled(true);
}

std::vector<std::shared_ptr<QVEventRenderUnit>> QVInputReplayUnits::routingOrder() const {
    return {cursor, key, pen, button, keyCombo, mouse};
}

void QVInputReplayUnits::setScreenSelection(const std::shared_ptr<QVScreenSelection>& selection) {
    for (QVWicketEventRenderUnit* unit : std::initializer_list<QVWicketEventRenderUnit*>{
             key.get(), pen.get(), button.get(), keyCombo.get(), mouse.get()})
        unit->setScreenSelection(selection);
}
