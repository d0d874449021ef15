#pragma once
// The plain layer a graph view shows: bounds in points and contents replaced whole by each
// drawing (no animation), plus what that drawing put on it. Main thread.
#include <DravelStatsUI/QVStatsImage.h>

#include <Platform/Base/Geometry.h>

#include <string>
#include <vector>

// What one drawing put into a graph, in points with the origin at the bottom left.
struct QVStatsGraphDrawing {
    struct Label {
        std::string text;
        Platform::Rect rect;
    };
    std::vector<double> gridlines;  // heights of the horizontal lines
    std::vector<Label> labels;      // bottom first
};

class QVStatsGraphLayer {
public:
    explicit QVStatsGraphLayer(Platform::Size bounds = {}) : bounds_(bounds) {}

    Platform::Size bounds() const { return bounds_; }
    void setBounds(Platform::Size bounds) { bounds_ = bounds; }
    const QVStatsImage& contents() const { return contents_; }
    const QVStatsGraphDrawing& drawing() const { return drawing_; }
    void setContents(QVStatsImage contents, QVStatsGraphDrawing drawing) {
        contents_ = std::move(contents);
        drawing_ = std::move(drawing);
    }

private:
    Platform::Size bounds_;
    QVStatsImage contents_;
    QVStatsGraphDrawing drawing_;
};
