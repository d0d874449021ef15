#include "QVWicketEventRendering.h"

#include <Event/QVHeldInputReleaser.h>
#include <Event/QVInputReplayUnits.h>
#include <Event/QVKeyUnit.h>
#include <Event/QVLegacyPanUnit.h>
#include <Event/QVLegacyPinchUnit.h>
#include <Event/QVLegacyRotationUnit.h>
#include <Event/QVMouseUnit.h>
#include <Event/QVPenUnit.h>
#include <Event/QVSelectionUnit.h>
#include <Event/QVSidebarButtonUnit.h>
#include <Event/QVSpaceKeyPanUnit.h>
#include <Event/QVTrackpadPanUnit.h>
#include <Event/QVTrackpadPinchUnit.h>
#include <Event/QVTrackpadRotationUnit.h>

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/UserDefaults.h>
#include <Platform/Workspace/Applications.h>
#include <Platform/Workspace/Workspace.h>
#include <RuntimeSystem_v2/QVFrontmostApp.h>
#include <ScreenManagerUI/QVScreenManager.h>

namespace {

// Lets the gesture units go of open gestures when the tablet's channel goes. Observes the end
// sentinel's type, which is never delivered as an event, only to hear the connection notices.
class QVGestureReleaser final : public QVEventServiceObserver {
public:
    explicit QVGestureReleaser(std::vector<std::weak_ptr<QVGestureRenderUnit>> units) : units_(std::move(units)) {}
    bool respondsToSelector(QVEventServiceSelector selector) const override {
        return selector == QVEventServiceSelector::didReceiveEvent;
    }
    void eventServiceDidDisconnect(QVEventService& /*service*/) override {
        for (const auto& weak : units_)
            if (const auto unit = weak.lock()) unit->endOpenGesture();
    }
    const char* className() const override { return "QVGestureReleaser"; }

private:
    std::vector<std::weak_ptr<QVGestureRenderUnit>> units_;
};

std::optional<bool> storedFlag(const char* key) {
    auto& defaults = Platform::UserDefaults::standard();
    if (!defaults.objectForKey(key)) return std::nullopt;
    return defaults.boolForKey(key);
}

void storeFlag(const char* key, bool value) {
    auto& defaults = Platform::UserDefaults::standard();
    defaults.setObjectForKey(Platform::Plist::Value(value), key);
    defaults.synchronize();
}

}  // namespace

QVWicketEventRendering::QVWicketEventRendering() {
    if (const auto legacy = storedFlag(QVWicketEventRenderingLegacyModeKey)) legacyMode_ = *legacy;
    if (const auto show = storedFlag(QVWicketEventRenderingShowDebugLabelKey)) showDebugDockLabel_ = *show;
    frontmostBundleIdentifier_ = [] { return QVFrontmostApp::sharedFrontmostApp()->bundleIdentifier(); };
}

QVWicketEventRendering::~QVWicketEventRendering() {
    stop();
    if (eventService_ && releaser_)
        eventService_->removeObserverForIncomingEventType(releaser_.get(), QVEventEndSentinel);
    if (eventService_ && heldInputReleaser_)
        eventService_->removeObserverForIncomingEventType(heldInputReleaser_.get(), QVEventEndSentinel);
    if (renderingEngine_) renderingEngine_->setEventService(nullptr);
}

std::shared_ptr<QVEventRenderUnit> QVWicketEventRendering::debugCursorUnit() const { return debugCursorUnit_; }

std::vector<std::shared_ptr<QVGestureRenderUnit>> QVWicketEventRendering::gestureUnits() const {
    if (!trackpadPanUnit_) return {};
    return {trackpadPanUnit_, legacyPanUnit_,        spaceKeyPanUnit_,   trackpadPinchUnit_,
            legacyPinchUnit_, trackpadRotationUnit_, legacyRotationUnit_};
}

std::vector<std::shared_ptr<QVWicketEventRenderUnit>> QVWicketEventRendering::wicketUnits() const {
    if (!mouseRenderUnit_) return {};
    return {legacyPanUnit_,        legacyPinchUnit_,   legacyRotationUnit_,  trackpadPanUnit_, trackpadPinchUnit_,
            trackpadRotationUnit_, spaceKeyPanUnit_,   debugCursorUnit_,     keyRendering_,    penRenderUnit_,
            buttonRendering_,      keyComboRendering_, selectionRenderUnit_, mouseRenderUnit_};
}

void QVWicketEventRendering::start() {
    if (started_ || renderingEngine_) {
        QVLogError("Rendering was started already. Bail out");
        return;
    }
    QVLogAssertText(eventService_ != nullptr, "_eventService", "eventService is nil");
    QVLogAssertText(preferencesService_ != nullptr, "_preferencesService", "preferencesService is nil");
    QVLogAssertText(screenManager_ != nullptr, "_screenManager", "screenManager is nil");

    activationObservation_ = Platform::Workspace::notificationCenter().addObserver(
        Platform::Workspace::kWorkspaceDidActivateApplicationNotification, nullptr,
        [this](const Platform::Notification&) { workspaceDidActivateApplicationNotification(); });
    selectionObservation_ = Platform::NotificationCenter::defaultCenter().addObserver(
        QVScreenManagerScreenSelectionDidChangeNotification, nullptr,
        [this](const Platform::Notification&) { screenSelectionDidChangeNotification(); });

    renderingEngine_ = QVEventRenderingEngine::engine();
    renderingEngine_->setEventService(eventService_);

    std::shared_ptr<QVScreenSelection> ss = screenManager_ ? screenManager_->screenSelection() : nullptr;
    if (!ss) {
        ss = QVScreenSelection::defaultSelection();
        if (screenManager_) {
            screenManager_->setScreenSelection(ss);
            // The manager keeps its own checked copy; the units hold selections weakly.
            if (screenManager_->screenSelection()) ss = screenManager_->screenSelection();
        }
    }
    QVLogAssertText(ss != nullptr, "ss", "ScreenSelection is nil");

    using Unit = QVWicketEventRenderUnit;
    legacyPanUnit_ = Unit::renderUnitWithScreenSelection<QVLegacyPanUnit>(ss);
    legacyPinchUnit_ = Unit::renderUnitWithScreenSelection<QVLegacyPinchUnit>(ss);
    legacyRotationUnit_ = Unit::renderUnitWithScreenSelection<QVLegacyRotationUnit>(ss);
    trackpadPanUnit_ = Unit::renderUnitWithScreenSelection<QVTrackpadPanUnit>(ss);
    trackpadPinchUnit_ = Unit::renderUnitWithScreenSelection<QVTrackpadPinchUnit>(ss);
    trackpadRotationUnit_ = Unit::renderUnitWithScreenSelection<QVTrackpadRotationUnit>(ss);
    spaceKeyPanUnit_ = Unit::renderUnitWithScreenSelection<QVSpaceKeyPanUnit>(ss);
    selectionRenderUnit_ = Unit::renderUnitWithScreenSelection<QVSelectionUnit>(ss);
    selectionRenderUnit_->setScreenManager(screenManager_);
    // The pointer, key and pen units are the replay's own set.
    replayUnits_ = std::make_unique<QVInputReplayUnits>(ss, screenManager_, preferencesService_);
    penRenderUnit_ = replayUnits_->pen;
    keyComboRendering_ = replayUnits_->keyCombo;
    buttonRendering_ = replayUnits_->button;
    keyRendering_ = replayUnits_->key;
    debugCursorUnit_ = replayUnits_->cursor;
    mouseRenderUnit_ = replayUnits_->mouse;

    // The routing order.
    const auto units = wicketUnits();
    renderingEngine_->setRenderingUnits({units.begin(), units.end()});

    if (eventService_) {
        std::vector<std::weak_ptr<QVGestureRenderUnit>> units;
        for (const auto& unit : gestureUnits()) units.push_back(unit);
        releaser_ = std::make_shared<QVGestureReleaser>(std::move(units));
        eventService_->addObserverForIncomingEventType(releaser_, QVEventEndSentinel);
        // After the gestures' own ends: the pen's stroke, then whatever the posting center holds.
        heldInputReleaser_ = QVHeldInputReleaser::observe(*eventService_, penRenderUnit_);
    }

    updateUnits();
    started_ = true;
}

void QVWicketEventRendering::stop() {
    if (!started_) {
        QVLogError("it was never started. Bail out");
        return;
    }
    selectionObservation_.reset();
    activationObservation_.reset();
    started_ = false;
}

std::shared_ptr<QVRenderingConfig> QVWicketEventRendering::updateUnitsLegacy() {
    return QVRenderingConfig::legacyRenderingConfig();
}

std::shared_ptr<QVRenderingConfig> QVWicketEventRendering::updateUnitsNew() {
    const std::optional<std::string> bundleIdentifier =
        frontmostBundleIdentifier_ ? frontmostBundleIdentifier_() : std::nullopt;
    auto config = QVRenderingConfig::renderingConfigForAppWithBundleIndentifier(bundleIdentifier);
    QVLogInfo("Rendering for `%@` config: %@", bundleIdentifier ? *bundleIdentifier : std::string("(null)"),
              config->description());
    return config;
}

void QVWicketEventRendering::updateUnits() {
    updateUnitsWithConfig(legacyMode_ ? updateUnitsLegacy() : updateUnitsNew());
}

void QVWicketEventRendering::updateUnitsWithConfig(const std::shared_ptr<QVRenderingConfig>& config) {
    currentConfig_ = config;
    const QVRenderingConfig& C = *config;
    if (trackpadPanUnit_) {
        // Decided first, so a unit that stays enabled keeps a gesture in progress.
        bool panOn[3] = {false, false, false};  // trackpad, legacy, space key
        bool pinchOn[2] = {false, false};       // trackpad, legacy
        bool rotationOn[2] = {false, false};
        if (C.panConfig().type() <= QVGestureSpaceKeyPanType) panOn[C.panConfig().type()] = true;
        if (C.pinchConfig().type() == QVGestureSpaceKeyPanType)
            QVLogAssertText(false, "false", "");
        else if (C.pinchConfig().type() <= QVGestureLegacyType)
            pinchOn[C.pinchConfig().type()] = true;
        if (C.rotationConfig().type() == QVGestureSpaceKeyPanType)
            QVLogAssertText(false, "false", "");
        else if (C.rotationConfig().type() <= QVGestureLegacyType)
            rotationOn[C.rotationConfig().type()] = true;
        trackpadPanUnit_->setDisabled(!panOn[QVGestureTrackpadType]);
        legacyPanUnit_->setDisabled(!panOn[QVGestureLegacyType]);
        spaceKeyPanUnit_->setDisabled(!panOn[QVGestureSpaceKeyPanType]);
        trackpadPinchUnit_->setDisabled(!pinchOn[QVGestureTrackpadType]);
        legacyPinchUnit_->setDisabled(!pinchOn[QVGestureLegacyType]);
        trackpadRotationUnit_->setDisabled(!rotationOn[QVGestureTrackpadType]);
        legacyRotationUnit_->setDisabled(!rotationOn[QVGestureLegacyType]);
        trackpadPinchUnit_->setFrameRate(static_cast<double>(C.pinchConfig().frameRate()));
        trackpadPinchUnit_->setMultiplier(C.pinchConfig().multiplier());
        legacyPinchUnit_->setMultiplier(C.pinchConfig().multiplier());
        legacyPinchUnit_->setModifierKey(C.pinchConfig().legacyModifierKey());
        trackpadPanUnit_->setFrameRate(static_cast<double>(C.panConfig().frameRate()));
        trackpadPanUnit_->setMultiplier(C.panConfig().multiplier());
        trackpadPanUnit_->setSilentPanBegin(C.panConfig().silentPanBegin());
        trackpadPanUnit_->setDisableMomentumScrolling(C.panConfig().disableMomentumScrolling());
        trackpadPanUnit_->setDisableBeginEndGestureEvents(C.panConfig().disableBeginEndGestureEvents());
        legacyRotationUnit_->setThreshold(C.rotationConfig().threshold());
        penRenderUnit_->setClockRate(C.penConfig().clockRate());
    }
    if (showDebugDockLabel_) Platform::Workspace::setBadgeLabel(C.debugLabel());
}

void QVWicketEventRendering::setLegacyMode(bool legacyMode) {
    legacyMode_ = legacyMode;
    storeFlag(QVWicketEventRenderingLegacyModeKey, legacyMode);
    updateUnits();
}

void QVWicketEventRendering::setShowDebugDockLabel(bool show) {
    showDebugDockLabel_ = show;
    storeFlag(QVWicketEventRenderingShowDebugLabelKey, show);
    if (!show) Platform::Workspace::setBadgeLabel(std::nullopt);
    updateUnits();
}

void QVWicketEventRendering::workspaceDidActivateApplicationNotification() { updateUnits(); }

void QVWicketEventRendering::screenSelectionDidChangeNotification() {
    if (!renderingEngine_ || !screenManager_) return;
    const auto selection = screenManager_->screenSelection();
    for (const auto& unit : wicketUnits()) unit->setScreenSelection(selection);
}

std::shared_ptr<QVWicketEventRendering> QVStartWicketEventRendering(std::shared_ptr<QVEventService> eventService,
                                                                    std::shared_ptr<QVPreferencesService> preferences,
                                                                    QVScreenManager* screenManager) {
    // The publisher must hear an activation before the rendering reads it.
    QVFrontmostApp::sharedFrontmostApp();
    auto rendering = std::make_shared<QVWicketEventRendering>();
    rendering->setEventService(std::move(eventService));
    rendering->setPreferencesService(std::move(preferences));
    rendering->setScreenManager(screenManager);
    rendering->start();
    return rendering;
}
