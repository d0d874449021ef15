#include "QVScreenManager.h"

#include "NSScreen+Extra.h"

#include <ScreenManagerUI/QVReverseWindowAnimations.h>
#include <ScreenManagerUI/QVWicketIntoMiniWindowAnimation.h>
#include <ScreenManagerUI/QVWicketSelectionAnimation.h>

#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVGeometry.h>
#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/Thread.h>
#include <Platform/Device/JXDisplay.h>
#include <CorvexKit/QVLogThrottle.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Timer.h>
#include <Platform/Display/Screen.h>
#include <Platform/Kit/Application.h>

#include <QApplication>

#include <map>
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

// Selection changes can come many times a second (the tablet's gestures and resizes): their
// lines are bounded per call site. Main thread.
QVLogThrottle& throttleForSite(const char* file, int line) {
    static std::map<std::pair<const char*, int>, std::unique_ptr<QVLogThrottle>> throttles;
    auto& throttle = throttles[{file, line}];
    if (!throttle) throttle = std::make_unique<QVLogThrottle>(20, std::chrono::seconds(1));
    return *throttle;
}

template <class... Args>
void throttledInfo(QVLogSite site, const Args&... args) {
    throttleForSite(site.file, site.line).logInfo(site, args...);
}

template <class... Args>
void throttledError(QVLogSite site, const Args&... args) {
    throttleForSite(site.file, site.line).logError(site, args...);
}

// Qt's windows are main-thread only: a call from elsewhere is logged and carried to the main queue.
bool carriedToMainThread(std::function<void()> call) {
    if (Platform::isMainThread()) return false;
    QVLogAssertText(false, "[NSThread isMainThread]", "expected on mainThread");
    Platform::RunLoop::main().post(std::move(call));
    return true;
}

constexpr Platform::Point kNoMouseLocation{-10000, -10000};

// Logged when the library is loaded (after the log, which starts when the foundation library loads).
[[maybe_unused]] const bool loadLogged = [] {
    QVComponentLog("UI", "QVWicketLog [ON]");
    return true;
}();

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

QVScreenManager::QVScreenManager()
    : isNexelView_([] { return NexelView(); }), applicationIsActive_([] { return false; }),
      mouseState_([]() -> std::optional<MouseState> {
          uint32_t buttons = 0;
          // Asked once per hover tick: the answer to the previous tick's query, never waited for.
          const auto location = Platform::Kit::Application::recentMouseLocation(&buttons);
          return location ? std::optional(MouseState{*location, buttons}) : std::nullopt;
      }),
      hideApplication_([] {
          if (auto* app = Platform::Kit::Application::shared()) app->hide();
      }), activateApplication_([] {
          if (auto* app = Platform::Kit::Application::shared()) app->activateIgnoringOtherApps(true);
      }) {
    defineKey("screenSelection", [this] { return Platform::BoxedValue(describe(screenSelection_)); });
    ensureWindows();
    setScreenSelection(QVScreenSelection::defaultSelection());
    setup();
}

QVScreenManager::~QVScreenManager() {
    mouseMovedTicker_.reset();
    pointerWatch_.reset();
    for (auto& placeholder : placeholders_) placeholder->setDelegate(nullptr);
    if (reverseWindowController_) reverseWindowController_->setDelegate(nullptr);
    if (wicket_) {
        wicket_->setDelegate(nullptr);
        if (auto* view = wicket_->selectionView()) view->toolbarViewController().setDelegate(nullptr);
    }
}

void QVScreenManager::ensureWindows() {
    // Windows need the Kit application; programs and tests without one keep the layout only.
    if (wicket_ || !QApplication::instance()) return;
    wicket_ = std::make_shared<QVWicketController>();
    wicket_->setDelegate(this);
    wicket_->selectionView()->toolbarViewController().setDelegate(this);
    for (size_t i = 0; i < placeholderCount; ++i) {
        auto placeholder = std::make_shared<QVWicketPlaceholder>();
        placeholder->setDelegate(this);
        placeholders_.push_back(std::move(placeholder));
    }
    miniWindowController_ = std::make_shared<QVMiniWindowController>();
    miniWindowController_->setWicket(wicket_);
    if (auto* mini = miniWindowController_->selectionView()) {
        mini->setEditTarget(alive_);
        mini->setEditAction(guardedEdit());
    }
}

std::function<void(NSMiniSelectionView&)> QVScreenManager::guardedEdit() {
    return [this, alive = std::weak_ptr<bool>(alive_)](NSMiniSelectionView& sender) {
        if (alive.lock()) editSelection(sender);
    };
}

void QVScreenManager::editSelection(NSMiniSelectionView&) {
    if (miniWindowController_) miniWindowController_->setMouseExitDisabled(true);
    if (activateApplication_) activateApplication_();
}

void QVScreenManager::initialize() {
    if (screenParametersObservation_) return;
    // The notice comes on the thread that refreshed the screens (the display-device framework's
    // when the virtual display comes or goes): the selection it follows is the main thread's.
    screenParametersObservation_ = Platform::NotificationCenter::defaultCenter().addObserver(
        Platform::ScreenParametersDidChangeNotification, nullptr, [this](const Platform::Notification&) {
            if (Platform::isMainThread()) didChangeScreenParameters();
            else Platform::RunLoop::main().post(guarded([this] { didChangeScreenParameters(); }));
        });
}

void QVScreenManager::setScreenSelection(std::shared_ptr<QVScreenSelection> selection) {
    if (carriedToMainThread([this, selection] { setScreenSelection(selection); })) return;
    if (selection)
        throttledInfo("%s newSS:%@", kSetScreenSelection, selection->description());
    else
        throttledInfo("%s SS is nil", kSetScreenSelection);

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
    throttledInfo("About to Set SS: %@", describe(selection));
    if (selection && screenSelection_ && selection->isEqual(*screenSelection_)) {
        throttledInfo("[EARLY RETURN] No diff in _screenSelection");
        return;
    }
    if (!selection || !isValid(selection->screen())) {
        throttledError("[EARLY RETURN] Screen (%@) is not valid",
                          QVScreenDescription(selection ? selection->screen() : nullptr));
        return;
    }
    auto safe = selection->safeScreenSelection();
    throttledInfo("safeSS: %@", describe(safe));
    selectionWillChange();
    screenSelection_ = std::move(safe);
    setup();
    if (applicationIsActive_() && wicket_ && wicket_->window()->isVisible()) activate();
    selectionDidChange();
}

void QVScreenManager::setScreenSelectionAnimate(std::shared_ptr<QVScreenSelection> selection, bool animate) {
    if (carriedToMainThread([this, selection, animate] { setScreenSelectionAnimate(selection, animate); })) return;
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
    if (!wicket_) {
        // Without a frame window there is nothing to glide: the change lands at once, inside the
        // animation bracket the delegate pauses the stream for.
        willAnimate();
        setScreenSelection(std::move(selection));
        didAnimate();
        return;
    }
    auto animation = std::make_shared<QVWicketSelectionAnimation>();
    animation->setWicket(wicket_);
    animation->setDestinationFrame(selection->frame());
    willAnimate();
    animation->startAnimation();
    // The glide calls this at its last frame, never inside startAnimation().
    animation->setCompletionBlock(guarded([this, selection] {
        setScreenSelection(selection);
        didAnimate();
    }));
}

bool QVScreenManager::isFullscreen() const {
    if (!screenSelection_ || !screenSelection_->screen()) return false;
    const Platform::Rect screenFrame = screenSelection_->screen()->frame();
    const Platform::Rect local{{0, 0}, screenFrame.size};
    return containsRect(screenSelection_->frame(), local) && wicketScreen_ == screenSelection_->screen();
}

void QVScreenManager::setFullscreen(bool fullscreen) {
    if (carriedToMainThread([this, fullscreen] { setFullscreen(fullscreen); })) return;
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
    if (carriedToMainThread([this] { activate(); })) return;
    if (!applicationIsActive_()) {
        QVLogError("app is not active, ignoring activation");
        return;
    }
    const auto delegate = delegate_.lock();
    if (delegate && !delegate->screenManagerShouldActivate(*this)) return;
    if (isReverseWindowVisible()) {
        reverseWindowController_->window().makeKeyAndOrderFront();
        return;
    }
    activateWicket();
    wicketActive_ = true;
}

bool QVScreenManager::isReverseWindowVisible() const {
    return reverseWindowController_ && reverseWindowController_->window().isVisible();
}

void QVScreenManager::reverseToWindowController(std::shared_ptr<Platform::Kit::Window> windowController) {
    reverseToViewController(std::make_shared<QVWindowContentViewController>(std::move(windowController)));
}

void QVScreenManager::reverseToViewController(std::shared_ptr<QVViewController> viewController) {
    if (carriedToMainThread([this, viewController] { reverseToViewController(viewController); })) return;
    setIgnoresMouseEvents();
    ensureWindows();
    if (!wicket_) return;
    if (!reverseWindowController_) {
        reverseWindowController_ = std::make_shared<QVReverseWindowController>();
        reverseWindowController_->setDelegate(this);
    }
    reverseWindowController_->setRootViewContoller(viewController);
    auto into = std::make_shared<QVWicketIntoReverseWindowAnimation>();
    into->setWicket(wicket_);
    into->setReverseWindowController(reverseWindowController_);
    into->setPlaceholders(placeholders_);
    willAnimate();
    into->startAnimation();
    const auto view = viewController ? viewController->view() : nullptr;
    const Platform::Size contentSize = view ? view->frame().size : Platform::Size{};
    into->setCompletionBlock(guarded([this, contentSize] {
        setIgnoresMouseEvents();
        auto expand = std::make_shared<QVReverseWindowExpandAnimation>();
        expand->setReverseWindowController(reverseWindowController_);
        QVComponentLog("UI", "newContentSize: %@", QVStringFromSize(contentSize));
        expand->setContentSize(contentSize);
        expand->startAnimation();
        expand->setCompletionBlock(guarded([this] { didAnimate(); }));
    }));
}

void QVScreenManager::reverseWindowControllerDidSelectClose(QVReverseWindowController& controller, Platform::Kit::Button*) {
    const auto delegate = delegate_.lock();
    if (delegate && !delegate->screenManagerShouldActivate(*this)) {
        controller.close();
        return;
    }
    auto minimize = std::make_shared<QVReverseWindowMinimizeAnimation>();
    minimize->setReverseWindowController(reverseWindowController_);
    minimize->setDestinationFrame(wicket_ ? wicket_->toolbarFrame() : Platform::Rect{});
    willAnimate();
    minimize->startAnimation();
    minimize->setCompletionBlock(guarded([this] {
        auto back = std::make_shared<QVReverseWindowInWicketAnimation>();
        back->setWicket(wicket_);
        back->setReverseWindowController(reverseWindowController_);
        back->setPlaceholders(placeholders_);
        back->startAnimation();
        back->setCompletionBlock(guarded([this] { didAnimate(); }));
    }));
}

void QVScreenManager::activateWicket() {
    // The window system's pointer is read off the main thread, which hears only of changes.
    if (!mouseMovedTicker_ && !pointerWatch_ && mouseStateIsDefault_)
        pointerWatch_ = Platform::Kit::Application::watchPointer([this](std::optional<Platform::Point> location, uint32_t buttons) {
            mouseStateRead(location ? std::optional(MouseState{*location, buttons}) : std::nullopt);
        });
    // Otherwise on the ticker the marching borders share: one wake serves both, and their step
    // goes to the X server ahead of the pointer read.
    if (!mouseMovedTicker_ && !pointerWatch_)
        mouseMovedTicker_ = QVSharedTicker::add(Platform::secondsDuration(1.0 / 30), [this] { mouseMovedTimerTick(); },
                                                QVSharedTicker::Phase::Read);
    if (!wicket_) return;
    const bool fading = fadeOut_ != nullptr;
    stopFadeOut();
    if (miniWindowController_) miniWindowController_->window()->close();
    wicket_->showWindow();
    QVSelectionView* view = wicket_->selectionView();
    view->setToolbarAlpha(1.0);
    view->setMaskAlpha(1.0);
    view->setKnobsAlpha(1.0);
    view->startMarchingAntsAnimation();
    for (const auto& placeholder : placeholders_) {
        if (placeholder->screen()) {
            placeholder->showWindow();
            placeholder->window()->setAlphaValue(1.0);
            QVComponentLog("UI", "placeholder: %@", QVScreenDescription(placeholder->screen()));
        } else {
            placeholder->close();
        }
    }
    // The stopped fade's bracket ends here, with the frame back.
    if (fading) didAnimate();
}

void QVScreenManager::stopFadeOut() {
    if (!fadeOut_) return;
    const auto fade = std::exchange(fadeOut_, nullptr);
    fade->stopAnimation();
    // Its last frame would have put the drawn frame back.
    if (wicket_) wicket_->setDisplaySelectionFrame(wicket_->selectionFrame());
}

void QVScreenManager::deactivate() {
    if (carriedToMainThread([this] { deactivate(); })) return;
    if (isReverseWindowVisible()) return;
    deactivateWithMiniWindowAppDeactivate(false, false);
}

void QVScreenManager::closeAndDeactivateApplication() {
    if (carriedToMainThread([this] { closeAndDeactivateApplication(); })) return;
    deactivateWithMiniWindowAppDeactivate(false, true);
}

void QVScreenManager::deactivateWithMiniWindowAppDeactivate(bool miniWindow, bool appDeactivate) {
    if (!wicketActive_) return;
    wicketActive_ = false;
    if (wicket_) wicket_->selectionView()->stopMarchingAntsAnimation();
    if (miniWindowController_)
        if (auto* mini = miniWindowController_->selectionView()) mini->setEdit(false);
    mouseMovedTicker_.reset();
    pointerWatch_.reset();
    for (const auto& placeholder : placeholders_) placeholder->close();
    if (wicket_) {
        willAnimate();
        auto animation = std::make_shared<QVWicketIntoMiniWindowAnimation>();
        animation->setWicket(wicket_);
        const bool intoMiniWindow = miniWindow && miniWindowController_;
        if (intoMiniWindow) animation->setMiniWindowController(miniWindowController_);
        animation->setCompletionBlock(guarded([this] {
            fadeOut_ = nullptr;
            didAnimate();
            if (wicket_ && !wicketActive_) wicket_->close();
        }));
        fadeOut_ = animation;
        animation->startAnimation();
        // Shown once the animation made it transparent.
        if (intoMiniWindow) miniWindowController_->window()->orderFront();
    }
    if (appDeactivate) hideApplication();
}

void QVScreenManager::hideApplication() {
    if (hideApplication_) hideApplication_();
}

void QVScreenManager::setIgnoresMouseEvents() {
    for (QVScreenWindowController* controller : screenWindowControllers())
        if (auto* window = controller->window()) window->setIgnoresMouseEvents(true);
}

std::vector<QVScreenWindowController*> QVScreenManager::screenWindowControllers() const {
    std::vector<QVScreenWindowController*> controllers;
    for (const auto& placeholder : placeholders_) controllers.push_back(placeholder.get());
    if (wicket_) controllers.push_back(wicket_.get());
    return controllers;
}

void QVScreenManager::mouseMovedTimerTick() {
    mouseStateRead(mouseState_ ? mouseState_() : std::nullopt);
}

void QVScreenManager::mouseStateRead(const std::optional<MouseState>& state) {
    // While a button is held the windows stay as they are: the press may have reached one of
    // them before its event reached this loop, and letting the mouse through would unmap the
    // window holding the press's grab. The location is looked at again after the release.
    if (!state || state->buttons != 0 || state->location == lastMouseMovedLocation_) return;
    mouseMoved(state->location);
    lastMouseMovedLocation_ = state->location;
}

void QVScreenManager::mouseMoved(Platform::Point location) {
    for (QVScreenWindowController* controller : screenWindowControllers()) {
        if (!controller->screen()) continue;
        if (!hitTestForWindowController(location, *controller)) continue;
        Platform::Kit::OverlayWindow* window = controller->window();
        Platform::Kit::MouseEvent event;
        event.type = Platform::SyntheticEventType::MouseMoved;
        event.locationInWindow = {location.x - window->frame().origin.x, location.y - window->frame().origin.y};
        event.cgEvent.type = event.type;
        event.cgEvent.location = QVFlipPointCocoaToQuartz(location);
        window->sendEvent(event);
        return;
    }
}

bool QVScreenManager::hitTestForWindowController(Platform::Point location, QVScreenWindowController& controller) {
    Platform::Kit::OverlayWindow* window = controller.window();
    if (!window || !window->isVisible()) return false;
    const Platform::Rect f = window->frame();
    if (!(location.x >= f.origin.x && location.y >= f.origin.y && location.x < f.origin.x + f.size.width &&
          location.y < f.origin.y + f.size.height))
        return false;
    Platform::Kit::View* view = controller.hitTest({location.x - f.origin.x, location.y - f.origin.y});
    window->setIgnoresMouseEvents(view == nullptr);
    return true;
}

void QVScreenManager::wicketSelectionWillChange(QVWicketController&) {
    selectionWillChange();
}

void QVScreenManager::wicketSelectionDidChange(QVWicketController& wicket) {
    QVComponentLog("UI", "%s", "-[QVScreenManager wicketSelectionDidChange:]");
    if (screenSelection_) screenSelection_->setFrame(wicket.selectionFrame());
    selectionDidChange();
}

void QVScreenManager::wicketToolbarCloseButtonPressed(QVWicketToolbarViewController&, Platform::Kit::Button*) {
    deactivateWithMiniWindowAppDeactivate(false, true);
}

void QVScreenManager::wicketToolbarMinimizeButtonPressed(QVWicketToolbarViewController&, Platform::Kit::Button*) {
    hideApplication();
}

void QVScreenManager::wicketToolbarZoomButtonPressed(QVWicketToolbarViewController&, Platform::Kit::Button*) {
    setFullscreen(!isFullscreen());
}

void QVScreenManager::setDebugShowCGEvent(bool show) {
    if (show == debugEventWindowVisible_) return;
    if (show) {
        if (!debugEventWindow_ && QApplication::instance()) debugEventWindow_ = std::make_unique<QVDebugEventWindow>();
        if (debugEventWindow_) debugEventWindow_->orderFront();
    } else if (debugEventWindow_) {
        debugEventWindow_->close();
        debugEventWindow_.reset();
    }
    debugEventWindowVisible_ = show;
}

void QVScreenManager::setDebugCGEventLocation(Platform::Point quartzPoint) {
    debugCGEventLocation_ = quartzPoint;
    if (!debugEventWindow_) return;
    const Platform::Point p = QVFlipPointCocoaToQuartz(quartzPoint);
    Platform::Rect frame = debugEventWindow_->frame();
    frame.origin = {p.x - frame.size.width / 2, p.y - frame.size.height / 2};
    debugEventWindow_->setFrame(frame, false);
}

void QVScreenManager::setSelectedScreen(const ScreenRef& screen) {
    if (carriedToMainThread([this, screen] { setSelectedScreen(screen); })) return;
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
    for (size_t i = 0; i < placeholders_.size(); ++i) {
        placeholders_[i]->setScreen(placeholderScreens_[i]);
        if (!placeholderScreens_[i]) placeholders_[i]->close();
    }
    if (wicket_) {
        wicket_->setScreen(screen);
        wicket_->setSelectionFrame(screenSelection_->frame());
        wicket_->setNativeSize(screenSelection_->clientSize());
    }
}

void QVScreenManager::selectionWillChange() {
    if (throttleForSite(__FILE__, __LINE__).admit(nullptr))
        QVComponentLog("UI", "%s", "-[QVScreenManager __selectionWillChange]");
    willChangeValueForKey("screenSelection");
    if (const auto delegate = delegate_.lock()) delegate->screenManagerSelectionWillChange(*this);
    Platform::NotificationCenter::defaultCenter().post(QVScreenManagerScreenSelectionWillChangeNotification);
}

void QVScreenManager::selectionDidChange() {
    if (throttleForSite(__FILE__, __LINE__).admit(nullptr))
        QVComponentLog("UI", "%s", "-[QVScreenManager __selectionDidChange]");
    didChangeValueForKey("screenSelection");
    if (const auto delegate = delegate_.lock()) delegate->screenManagerSelectionDidChange(*this);
    Platform::NotificationCenter::defaultCenter().post(QVScreenManagerScreenSelectionDidChangeNotification);
}

void QVScreenManager::willAnimate() {
    if (const auto delegate = delegate_.lock()) delegate->screenManagerAnimationWillBegin(*this);
}

void QVScreenManager::didAnimate() {
    lastMouseMovedLocation_ = kNoMouseLocation;
    // The next reading decides again, moved or not.
    if (pointerWatch_) pointerWatch_->refresh();
    if (const auto delegate = delegate_.lock()) delegate->screenManagerAnimationDidEnd(*this);
}
