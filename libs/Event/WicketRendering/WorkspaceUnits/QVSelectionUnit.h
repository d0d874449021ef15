#pragma once
// Replays the tablet's selection gestures (types 27 to 41) by changing the screen manager's
// selection: drag, pinch about the anchor where it began, fullscreen, 100 %, zoom in and out
// about a point, and the move-and-zoom mode's resizes. Each change is made on a copy of the
// manager's current selection (fullscreen makes a new one) and handed to the manager, which
// clamps it to its screen and announces it. Frames are screen-local points (y up). Without a
// manager or a selection, for a point or scale that is not finite (or a scale not positive), or
// for a result that is not finite, it logs and changes nothing. Main thread only.
#include <Event/QVWicketEventRenderUnit.h>

#include <Platform/Base/Geometry.h>

#include <optional>

class QVScreenManager;

class QVSelectionUnit : public QVWicketEventRenderUnit {
public:
    static constexpr double kMoveAndZoomFactor = 0.66;

    std::vector<uint8_t> compatibleEventTypes() const override;
    void renderEvent(const QVEventStruct* event) override;
    const char* className() const override { return "QVSelectionUnit"; }

    QVScreenManager* screenManager() const { return screenManager_; }
    void setScreenManager(QVScreenManager* manager) { screenManager_ = manager; }
    Platform::Point startAncorPoint() const { return startAncorPoint_; }

    // A selection of size placed so that center keeps its relative place in sourceFrame.
    void zoomSelectionToSizeSourceFrameCenterPoint(Platform::Size size, Platform::Rect sourceFrame,
                                                   Platform::Point centerPoint);

private:
    void scaleSelectionWithFactor(double factor);
    void moveAndZoom100WithFactor(double factor);
    void resizeKeepingCentre(double newWidth);
    // Copies the manager's selection with the frame and hands it over.
    void replaceFrame(Platform::Rect frame);
    // The local point of the record's point; none (logged) when it is not finite.
    std::optional<Platform::Point> localPoint(const QVEventStruct* event);

    Platform::Point startAncorPoint_;
    QVScreenManager* screenManager_ = nullptr;
    QVLogThrottle log_;
    QVLogThrottle infoLog_;
};
