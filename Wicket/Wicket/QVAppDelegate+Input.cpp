#include "QVAppDelegate+Input.h"

#include <CorvexFoundation/QVLog.h>
#include <Event/QVEventRenderingEngine.h>
#include <Event/QVHeldInputReleaser.h>
#include <Event/QVInputReplayUnits.h>
#include <Event/QVMacEventCenter.h>
#include <Event/QVMacHardwareKeyWatcher.h>
#include <Keyboard/XRKeyboardCenter.h>
#include <Keyboard/XRX11KeyboardSource.h>
#include <Platform/Base/NotificationCenter.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <ScreenManagerUI/QVScreenManager.h>

namespace {

struct InputReplay {
    std::shared_ptr<QVEventRenderingEngine> engine;
    std::unique_ptr<QVInputReplayUnits> units;
    std::shared_ptr<QVHeldInputReleaser> releaser;
    std::unique_ptr<QVMacHardwareKeyWatcher> hardwareKeys;
    std::shared_ptr<XRKeyboardCenter> keyboardCenter;
    std::unique_ptr<Platform::NotificationObservation> selectionChanges;
};

}  // namespace

void QVAppDelegateBootInput(const std::shared_ptr<QVEventService>& eventService,
                            const std::shared_ptr<QVPreferencesService>& preferencesService,
                            QVScreenManager& screenManager) {
    // Kept for the life of the process, like the posting center.
    static auto* replay = new InputReplay;
    // Logs once each replayed kind that no poster carries.
    QVMacEventCenter::sharedCenter().installPostersForDisplay("");

    replay->units = std::make_unique<QVInputReplayUnits>(screenManager.screenSelection(), &screenManager,
                                                         preferencesService);
    replay->engine = QVEventRenderingEngine::engine();
    replay->engine->setRenderingUnits(replay->units->routingOrder());
    replay->engine->setEventService(eventService);
    replay->selectionChanges = Platform::NotificationCenter::defaultCenter().addObserver(
        QVScreenManagerScreenSelectionDidChangeNotification, nullptr, [&screenManager](const Platform::Notification&) {
            replay->units->setScreenSelection(screenManager.screenSelection());
        });
    replay->releaser = QVHeldInputReleaser::observe(*eventService, replay->units->pen);

    replay->hardwareKeys = QVMacHardwareKeyWatcher::watchDisplay("");
    if (!replay->hardwareKeys) QVLogInfo("Hardware modifier keys cannot be watched: the X server lacks XInput 2.2");

    std::shared_ptr<XRKeyboardSource> keyboardSource = XRX11KeyboardSource::open("");
    if (!keyboardSource) QVLogInfo("The keyboard layout cannot be read: the X server lacks XKB");
    replay->keyboardCenter =
        XRKeyboardCenter::keyboardCenterWithSource(std::move(keyboardSource), XRGlobal::globalSystem()->keyboard());
}
