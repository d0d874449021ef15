#include "QVScreenManager.h"

#include "NSScreen+Extra.h"

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVGeometry.h>
#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/Thread.h>
#include <Platform/Device/JXDisplay.h>
#include <Platform/Display/Screen.h>

#include <utility>

const char QVScreenManagerScreenSelectionWillChangeNotification[] = "QVScreenManagerScreenSelectionWillChangeNotification";
const char QVScreenManagerScreenSelectionDidChangeNotification[] = "QVScreenManagerScreenSelectionDidChangeNotification";

namespace {

constexpr const char* kSetScreenSelection = "-[QVScreenManager setScreenSelection:]";

std::string describe(const std::shared_ptr<QVScreenSelection>& selection) {
    return selection ? selection->description() : std::string("(null)");
}

bool containsRect(Platform::Rect outer, Platform::Rect inner) {
    return inner.origin.x >= outer.origin.x && inner.origin.y >= outer.origin.y &&
           inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width &&
           inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height;
}

QVScreenManager::ScreenRef deviceScreen() {
    const auto display = JXDisplay::deviceDisplay();
    return display ? display->screen() : nullptr;
}

}  // namespace

QVScreenManager& QVScreenManager::sharedScreenManager() {
    // Never destroyed: the run loop's late work may still reach it while the process exits.
    static QVScreenManager* const manager = new QVScreenManager();
    return *manager;
}

QVScreenManager::QVScreenManager() : isNexelView_([] { return NexelView(); }), applicationIsActive_([] { return false; }) {
    defineKey("screenSelection", [this] { return Platform::BoxedValue(describe(screenSelection_)); });
    setScreenSelection(QVScreenSelection::defaultSelection());
    setup();
}

QVScreenManager::~QVScreenManager() = default;

void QVScreenManager::initialize() {
    if (screenParametersObservation_) return;
    screenParametersObservation_ = Platform::NotificationCenter::defaultCenter().addObserver(
        Platform::ScreenParametersDidChangeNotification, nullptr,
        [this](const Platform::Notification&) { didChangeScreenParameters(); });
}

void QVScreenManager::setScreenSelection(std::shared_ptr<QVScreenSelection> selection) {
    QVLogAssertText(Platform::isMainThread(), "[NSThread isMainThread]", "expected on mainThread");
    if (selection)
        QVLogInfo("%s newSS:%@", kSetScreenSelection, selection->description());
    else
        QVLogInfo("%s SS is nil", kSetScreenSelection);

    const ScreenRef nexelScreen = deviceScreen();
    if (isNexelView_() || (selection && selection->screen() && selection->screen() == nexelScreen)) {
        QVLogInfo("Override SS because it's Nexel");
        Platform::Size clientSize = selection ? selection->clientSize() : Platform::Size{};
        if (!(clientSize.width >= 10) || !(clientSize.height >= 10)) {
            QVLogError("clientSize is not valid (CGSizeZero)");
            clientSize = {1024, 768};
        }
        QVLogInfo("clientSize: %@", QVStringFromSize(clientSize));
        ScreenRef screen = nexelScreen;
        if (!screen) {
            QVLogInfo("nexelScreen is nil, are we in App Store TestMode?");
            screen = Platform::Screen::mainScreen();
        }
        QVLogInfo("nexelScreen: %@", QVScreenDescription(screen));
        selection = QVScreenSelection::fullscreenSelectionForClientSizeScreen(clientSize, screen);
    }
    if (selection) {
        QVLogAssertText(selection->clientSize().width > 0, "newSS.clientSize.width > 0", "clientSize.width  == 0");
        QVLogAssertText(selection->clientSize().height > 0, "newSS.clientSize.height > 0", "clientSize.heigth == 0");
    }
    QVLogInfo("About to Set SS: %@", describe(selection));
    if (selection && screenSelection_ && selection->isEqual(*screenSelection_)) {
        QVLogInfo("[EARLY RETURN] No diff in _screenSelection");
        return;
    }
    if (!selection || !isValid(selection->screen())) {
        QVLogError("[EARLY RETURN] Screen (%@) is not valid",
                   QVScreenDescription(selection ? selection->screen() : nullptr));
        return;
    }
    auto safe = selection->safeScreenSelection();
    QVLogInfo("safeSS: %@", describe(safe));
    selectionWillChange();
    screenSelection_ = std::move(safe);
    setup();
    if (applicationIsActive_() && wicketActive_) activate();
    selectionDidChange();
}

void QVScreenManager::setScreenSelectionAnimate(std::shared_ptr<QVScreenSelection> selection, bool animate) {
    if (!animate) {
        setScreenSelection(std::move(selection));
        return;
    }
    const ScreenRef current = screenSelection_ ? screenSelection_->screen() : nullptr;
    if (!selection || selection->screen() != current) {
        QVLogError("currentScreen != newScreen");
        setScreenSelection(std::move(selection));
        return;
    }
    // Without a frame window there is nothing to glide: the change lands at once, inside the
    // animation bracket the delegate pauses the stream for.
    willAnimate();
    setScreenSelection(std::move(selection));
    didAnimate();
}

bool QVScreenManager::isFullscreen() const {
    if (!screenSelection_ || !screenSelection_->screen()) return false;
    const Platform::Rect screenFrame = screenSelection_->screen()->frame();
    const Platform::Rect local{{0, 0}, screenFrame.size};
    return containsRect(screenSelection_->frame(), local) && wicketScreen_ == screenSelection_->screen();
}

void QVScreenManager::setFullscreen(bool fullscreen) {
    if (fullscreen) {
        prevScreenSelection_ = screenSelection_;
        if (!screenSelection_) return;
        setScreenSelectionAnimate(QVScreenSelection::fullscreenSelectionForClientSizeScreen(
                                      screenSelection_->clientSize(), screenSelection_->screen()),
                                  true);
        return;
    }
    if (prevScreenSelection_) {
        setScreenSelectionAnimate(prevScreenSelection_, true);
    } else if (screenSelection_) {
        setScreenSelectionAnimate(QVScreenSelection::defaultSelectionForClientSizeScreen(screenSelection_->clientSize(),
                                                                                         screenSelection_->screen()),
                                  true);
    }
}

void QVScreenManager::activate() {
    if (!applicationIsActive_()) {
        QVLogError("app is not active, ignoring activation");
        return;
    }
    const auto delegate = delegate_.lock();
    if (delegate && !delegate->screenManagerShouldActivate(*this)) return;
    // The selection windows are shown here once they exist; until then nothing is active.
}

void QVScreenManager::deactivate() {
    if (!wicketActive_) return;
    wicketActive_ = false;
}

void QVScreenManager::closeAndDeactivateApplication() {
    deactivate();
}

void QVScreenManager::setSelectedScreen(const ScreenRef& screen) {
    if (screenSelection_ && screen == screenSelection_->screen()) return;
    const Platform::Size clientSize = screenSelection_ ? screenSelection_->clientSize() : Platform::Size{1024, 768};
    setScreenSelection(QVScreenSelection::defaultSelectionForClientSizeScreen(clientSize, screen));
}

void QVScreenManager::didChangeScreenParameters() {
    QVComponentLog("UI", "%s", "-[QVScreenManager __didChangeScreenParameters:]");
    if (!screenSelection_) return;
    const Platform::Size clientSize = screenSelection_->clientSize();
    const ScreenRef oldScreen = screenSelection_->screen();
    if (!isValid(oldScreen)) {
        std::shared_ptr<QVScreenSelection> restored =
            QVScreenSelection::defaultSelectionForClientSizeScreen(clientSize, Platform::Screen::mainScreen());
        if (oldScreen) {
            const Platform::Rect oldFrame = oldScreen->frame();
            const ScreenRef found = screenAtPoint(QVCentroidFromRect(oldFrame));
            if (found && found->frame() == oldFrame) {
                restored = std::make_shared<QVScreenSelection>();
                restored->setFrame(screenSelection_->frame());
                restored->setScreen(found);
                restored->setClientSize(clientSize);
            }
        }
        setScreenSelection(restored);
    } else {
        const ScreenRef screen = screenWithIdentifier(identifier(oldScreen));
        if (screen && screen->frame().size == screenSelection_->originalScreenFrame().size) {
            screenSelection_->setScreen(screen);
            setScreenSelection(screenSelection_);
        } else if (screen) {
            auto selection = QVScreenSelection::defaultSelectionForClientSizeScreen(clientSize, screen);
            const Platform::Size size = screenSelection_->frame().size;
            const Platform::Size screenSize = screen->frame().size;
            if (selection && screenSize.width > size.width && screenSize.height > size.height) {
                selection->setFrame({{(screenSize.width - size.width) / 2, (screenSize.height - size.height) / 2}, size});
            }
            setScreenSelection(selection);
        }
    }
    if (applicationIsActive_()) activate();
}

void QVScreenManager::setup() {
    const ScreenRef screen = screenSelection_ ? screenSelection_->screen() : nullptr;
    if (!isValid(screen)) {
        QVLogError("_screenSelection.screen is NOT isValid");
        return;
    }
    wicketScreen_ = screen;
    size_t next = 0;
    for (const ScreenRef& other : Platform::Screen::screens()) {
        if (other == wicketScreen_) continue;
        if (next == placeholderCount) {
            QVLogError("ran out of placeholders");
            break;
        }
        placeholderScreens_[next++] = other;
        QVComponentLog("UI", "placeholder: %@", QVScreenDescription(other));
    }
    for (; next < placeholderCount; ++next) placeholderScreens_[next] = nullptr;
}

void QVScreenManager::selectionWillChange() {
    QVComponentLog("UI", "%s", "-[QVScreenManager __selectionWillChange]");
    willChangeValueForKey("screenSelection");
    if (const auto delegate = delegate_.lock()) delegate->screenManagerSelectionWillChange(*this);
    Platform::NotificationCenter::defaultCenter().post(QVScreenManagerScreenSelectionWillChangeNotification);
}

void QVScreenManager::selectionDidChange() {
    QVComponentLog("UI", "%s", "-[QVScreenManager __selectionDidChange]");
    didChangeValueForKey("screenSelection");
    if (const auto delegate = delegate_.lock()) delegate->screenManagerSelectionDidChange(*this);
    Platform::NotificationCenter::defaultCenter().post(QVScreenManagerScreenSelectionDidChangeNotification);
}

void QVScreenManager::willAnimate() {
    if (const auto delegate = delegate_.lock()) delegate->screenManagerAnimationWillBegin(*this);
}

void QVScreenManager::didAnimate() {
    if (const auto delegate = delegate_.lock()) delegate->screenManagerAnimationDidEnd(*this);
}
