#pragma once
// Input replay at boot: the posting center's posters for $DISPLAY, the screen-selection event
// rendering (the gesture, selection, pointer, key and pen units on the event service, kept on the
// screen manager's selection, releasing held input on disconnect), the watcher of hardware
// modifier keys, and the keyboard layout publisher. Main thread; what it starts lives as long as the process.
#include <Event/QVEventService.h>
#include <Preferences/QVPreferencesService.h>

#include <memory>

class QVScreenManager;
class QVWicketEventRendering;

// Returns the screen-selection event rendering it started.
std::shared_ptr<QVWicketEventRendering> QVAppDelegateBootInput(const std::shared_ptr<QVEventService>& eventService,
                            const std::shared_ptr<QVPreferencesService>& preferencesService,
                            QVScreenManager& screenManager);
