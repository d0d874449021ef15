#pragma once
// The owner of input replay: builds the rendering engine and its fourteen units on the event
// service, keeps every unit aimed at the screen manager's selection, and applies the rendering
// configuration of the frontmost application (or the legacy one in legacy mode) to the gesture
// and pen units at start, at each application activation and at each setting change. A debug
// option shows the configuration's label as the program's badge. When the service's channel
// disconnects, gesture units let go of an open gesture, then the pen and the posting center of
// what they hold.
//
// Made once by the boot (QVStartWicketEventRendering), main thread only. Destruction stops it and
// detaches the engine from the service.
#include <Event/QVEventRenderingEngine.h>
#include <Event/QVEventService.h>
#include <Event/QVRenderingConfig.h>
#include <Event/QVWicketEventRenderUnit.h>

#include <Platform/Base/NotificationCenter.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QVLegacyPanUnit;
class QVLegacyPinchUnit;
class QVLegacyRotationUnit;
class QVTrackpadPanUnit;
class QVTrackpadPinchUnit;
class QVTrackpadRotationUnit;
class QVSpaceKeyPanUnit;
class QVPenUnit;
class QVSelectionUnit;
class QVCursorUnit;
class QVKeyComboUnit;
class QVSidebarButtonUnit;
class QVKeyUnit;
class QVMouseUnit;
class QVGestureRenderUnit;
class QVHeldInputReleaser;
class QVInputReplayUnits;
class QVPreferencesService;
class QVScreenManager;

inline constexpr const char* QVWicketEventRenderingLegacyModeKey = "QVWicketEventRenderingLegacyMode";
inline constexpr const char* QVWicketEventRenderingShowDebugLabelKey = "QVWicketEventRenderingShowDebugLabel";

class QVWicketEventRendering {
public:
    // The two flags from the standard user defaults (false when absent); no unit yet.
    QVWicketEventRendering();
    ~QVWicketEventRendering();
    QVWicketEventRendering(const QVWicketEventRendering&) = delete;
    QVWicketEventRendering& operator=(const QVWicketEventRendering&) = delete;

    // Set once before start(); later changes reach neither the engine nor the units.
    std::shared_ptr<QVEventService> eventService() const { return eventService_; }
    void setEventService(std::shared_ptr<QVEventService> service) { eventService_ = std::move(service); }
    std::shared_ptr<QVPreferencesService> preferencesService() const { return preferencesService_; }
    void setPreferencesService(std::shared_ptr<QVPreferencesService> service) {
        preferencesService_ = std::move(service);
    }
    QVScreenManager* screenManager() const { return screenManager_; }
    void setScreenManager(QVScreenManager* manager) { screenManager_ = manager; }
    // Where the frontmost application's desktop ID comes from; default: QVFrontmostApp's.
    void setFrontmostBundleIdentifierProvider(std::function<std::optional<std::string>()> provider) {
        frontmostBundleIdentifier_ = std::move(provider);
    }

    // Builds the engine and the units, follows activations and selection changes, applies the
    // configuration. A second start logs and does nothing.
    void start();
    // Stops following activations and selection changes; units and engine stay and render.
    void stop();
    bool isStarted() const { return started_; }

    bool legacyMode() const { return legacyMode_; }
    // Stored in the user defaults; applies the configuration.
    void setLegacyMode(bool legacyMode);
    bool showDebugDockLabel() const { return showDebugDockLabel_; }
    // Stored in the user defaults; off clears the badge; applies the configuration.
    void setShowDebugDockLabel(bool show);
    // Null before start().
    std::shared_ptr<QVEventRenderUnit> debugCursorUnit() const;

    const std::shared_ptr<QVEventRenderingEngine>& renderingEngine() const { return renderingEngine_; }
    // The seven gesture units: trackpad pan, legacy pan, space-key pan, trackpad pinch, legacy
    // pinch, trackpad rotation, legacy rotation.
    std::vector<std::shared_ptr<QVGestureRenderUnit>> gestureUnits() const;
    // The fourteen units in the routing order; empty before start().
    std::vector<std::shared_ptr<QVWicketEventRenderUnit>> wicketUnits() const;
    const std::shared_ptr<QVTrackpadPanUnit>& trackpadPanUnit() const { return trackpadPanUnit_; }
    const std::shared_ptr<QVTrackpadPinchUnit>& trackpadPinchUnit() const { return trackpadPinchUnit_; }
    const std::shared_ptr<QVLegacyPinchUnit>& legacyPinchUnit() const { return legacyPinchUnit_; }
    const std::shared_ptr<QVLegacyRotationUnit>& legacyRotationUnit() const { return legacyRotationUnit_; }
    const std::shared_ptr<QVPenUnit>& penRenderUnit() const { return penRenderUnit_; }
    // The configuration applied last.
    const std::shared_ptr<QVRenderingConfig>& currentConfig() const { return currentConfig_; }

private:
    void updateUnits();
    std::shared_ptr<QVRenderingConfig> updateUnitsLegacy();
    std::shared_ptr<QVRenderingConfig> updateUnitsNew();
    void updateUnitsWithConfig(const std::shared_ptr<QVRenderingConfig>& config);
    void workspaceDidActivateApplicationNotification();
    void screenSelectionDidChangeNotification();

    std::shared_ptr<QVEventRenderingEngine> renderingEngine_;
    std::shared_ptr<QVLegacyPanUnit> legacyPanUnit_;
    std::shared_ptr<QVLegacyPinchUnit> legacyPinchUnit_;
    std::shared_ptr<QVLegacyRotationUnit> legacyRotationUnit_;
    std::shared_ptr<QVTrackpadPanUnit> trackpadPanUnit_;
    std::shared_ptr<QVTrackpadPinchUnit> trackpadPinchUnit_;
    std::shared_ptr<QVTrackpadRotationUnit> trackpadRotationUnit_;
    std::shared_ptr<QVSpaceKeyPanUnit> spaceKeyPanUnit_;
    std::shared_ptr<QVPenUnit> penRenderUnit_;
    std::shared_ptr<QVSelectionUnit> selectionRenderUnit_;
    std::shared_ptr<QVCursorUnit> debugCursorUnit_;
    std::shared_ptr<QVKeyComboUnit> keyComboRendering_;
    std::shared_ptr<QVSidebarButtonUnit> buttonRendering_;
    std::shared_ptr<QVKeyUnit> keyRendering_;
    std::shared_ptr<QVMouseUnit> mouseRenderUnit_;
    bool started_ = false;
    bool legacyMode_ = false;
    bool showDebugDockLabel_ = false;
    std::shared_ptr<QVEventService> eventService_;
    std::shared_ptr<QVPreferencesService> preferencesService_;
    QVScreenManager* screenManager_ = nullptr;
    std::function<std::optional<std::string>()> frontmostBundleIdentifier_;
    std::shared_ptr<QVRenderingConfig> currentConfig_;
    std::unique_ptr<Platform::NotificationObservation> activationObservation_;
    std::unique_ptr<Platform::NotificationObservation> selectionObservation_;
    std::shared_ptr<QVEventServiceObserver> releaser_;
    std::shared_ptr<QVHeldInputReleaser> heldInputReleaser_;
    std::unique_ptr<QVInputReplayUnits> replayUnits_;
};

// For the boot: makes the process's rendering with the services, after making sure the
// frontmost-application publisher observes activations first, and starts it. The boot keeps it.
std::shared_ptr<QVWicketEventRendering> QVStartWicketEventRendering(std::shared_ptr<QVEventService> eventService,
                                                                    std::shared_ptr<QVPreferencesService> preferences,
                                                                    QVScreenManager* screenManager);
