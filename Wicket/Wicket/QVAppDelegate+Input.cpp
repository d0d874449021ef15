#include "QVAppDelegate+Input.h"

#include <CorvexFoundation/QVLog.h>
#include <Event/QVMacEventCenter.h>
#include <Event/QVMacHardwareKeyWatcher.h>
#include <Event/QVWicketEventRendering.h>
#include <Keyboard/XRKeyboardCenter.h>
#include <Keyboard/XRX11KeyboardSource.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <ScreenManagerUI/QVScreenManager.h>

namespace {

struct InputReplay {
    std::shared_ptr<QVWicketEventRendering> rendering;
    std::unique_ptr<QVMacHardwareKeyWatcher> hardwareKeys;
    std::shared_ptr<XRKeyboardCenter> keyboardCenter;
};

}  // namespace

std::shared_ptr<QVWicketEventRendering> QVAppDelegateBootInput(const std::shared_ptr<QVEventService>& eventService,
                            const std::shared_ptr<QVPreferencesService>& preferencesService,
                            QVScreenManager& screenManager) {
    // Kept for the life of the process, like the posting center.
    static auto* replay = new InputReplay;
    // Logs once each replayed kind that no poster carries.
    QVMacEventCenter::sharedCenter().installPostersForDisplay("");

    // The rendering engine with every replay unit, kept on the manager's selection, following the
    // frontmost application's configuration and letting go of held input on disconnect.
    replay->rendering = QVStartWicketEventRendering(eventService, preferencesService, &screenManager);

    replay->hardwareKeys = QVMacHardwareKeyWatcher::watchDisplay("");
    if (!replay->hardwareKeys) QVLogInfo("Hardware modifier keys cannot be watched: the X server lacks XInput 2.2");

    std::shared_ptr<XRKeyboardSource> keyboardSource = XRX11KeyboardSource::open("");
    if (!keyboardSource) QVLogInfo("The keyboard layout cannot be read: the X server lacks XKB");
    replay->keyboardCenter =
        XRKeyboardCenter::keyboardCenterWithSource(std::move(keyboardSource), XRGlobal::globalSystem()->keyboard());
    return replay->rendering;
}
