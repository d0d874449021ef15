#pragma once
// The pointer, key and pen replay units of one rendering, made together and kept on one screen
// selection: the debug cursor (disabled, on the screen manager), key, pen, sidebar button, key
// combination and mouse units, listed in the order the rendering engine routes to them.
// Main thread only.
#include <Event/QVEventRenderUnit.h>
#include <Event/QVKeyUnit.h>
#include <Event/QVMouseUnit.h>
#include <Event/QVPenUnit.h>
#include <Event/QVSidebarButtonUnit.h>

#include <Preferences/QVPreferencesService.h>
#include <ScreenManagerUI/QVScreenSelection.h>

#include <memory>
#include <vector>

class QVScreenManager;

class QVInputReplayUnits {
public:
    QVInputReplayUnits(const std::shared_ptr<QVScreenSelection>& selection, QVScreenManager* screenManager,
                       std::shared_ptr<QVPreferencesService> preferencesService);

    // Cursor, key, pen, sidebar button, key combination, mouse.
    std::vector<std::shared_ptr<QVEventRenderUnit>> routingOrder() const;
    // Every unit but the debug cursor, which follows the screen manager's selection.
    void setScreenSelection(const std::shared_ptr<QVScreenSelection>& selection);

    const std::shared_ptr<QVCursorUnit> cursor = std::make_shared<QVCursorUnit>();
    std::shared_ptr<QVKeyUnit> key;
    std::shared_ptr<QVPenUnit> pen;
    std::shared_ptr<QVSidebarButtonUnit> button;
    std::shared_ptr<QVKeyComboUnit> keyCombo;
    std::shared_ptr<QVMouseUnit> mouse;
};
