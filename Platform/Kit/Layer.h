#pragma once
// A small layer tree drawn with QPainter: each layer has a frame in its superlayer's y-up points,
// an optional fill (plain colour or a repeating image), opacity, border, corner radius, clipping,
// a hidden flag and sublayers drawn in order above it. Nothing animates on its own: a change is
// drawn at the next paint of the window that holds the tree, so "no implicit actions" is free.
// Main thread only.
#include <Platform/Base/Geometry.h>

#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRect>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QRegion;

namespace Platform::Kit {

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
    static Color white(double white, double alpha = 1) { return {white, white, white, alpha}; }
    Color withAlpha(double a) const { return {red, green, blue, a}; }
    friend bool operator==(const Color&, const Color&) = default;
};

// The union of many rectangles, built in one sweep in the region's own banded form (a glide
// frame moves dozens of layers; adding them one by one allocates a region at every step).
QRegion unitedRects(const std::vector<QRect>& rects);
// The part of their union inside the region, without making the union: each of the region's
// rectangles that one of them holds whole is taken as it is (a moved layer's rectangle holds all
// it draws), the others are cut by the rectangles that reach into them.
QRegion unitedRectsWithin(const std::vector<QRect>& rects, const QRegion& region);

class Layer : public std::enable_shared_from_this<Layer> {
public:
    static std::shared_ptr<Layer> make() { return std::shared_ptr<Layer>(new Layer()); }
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    Rect frame() const { return frame_; }
    void setFrame(const Rect& frame);
    Rect bounds() const { return {{0, 0}, frame_.size}; }

    const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> color);
    // A fill that repeats the image from the layer's bottom-left corner; one image pixel is one
    // point. Wins over the background colour.
    void setPatternImage(QImage image);
    const QImage& patternImage() const { return pattern_; }
    double opacity() const { return opacity_; }
    void setOpacity(double opacity);
    const std::optional<Color>& borderColor() const { return borderColor_; }
    void setBorderColor(std::optional<Color> color);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double width);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool masks);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    // Translucent covers (a mask over the desktop) are left out of the window's shape when no
    // compositor can blend them.
    bool excludedFromShape() const { return excludedFromShape_; }
    void setExcludedFromShape(bool excluded);
    // Custom drawing after the fill, in the layer's own y-down pixels of its bounds. It draws what
    // the layer's state holds: a change of what it draws calls setNeedsDisplay.
    void setDrawer(std::function<void(QPainter&, const Layer&)> drawer);
    // A hint that the pixels drawn over this layer's area may be kept and put again while nothing
    // drawn there changes, only moves with it (a toolbar gliding with its frame). What is drawn
    // stays the same.
    void setShouldRasterize(bool rasterize) { shouldRasterize_ = rasterize; }
    bool shouldRasterize() const { return shouldRasterize_; }
    // Changes with every change of what the layer itself draws other than its position; no two
    // layers ever share a value.
    uint64_t contentVersion() const { return contentVersion_; }

    void addSublayer(const std::shared_ptr<Layer>& layer);
    void removeFromSuperlayer();
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    Layer* superlayer() const { return superlayer_; }

    // Called (on the root layer) whenever something in the tree changed, with the area to redraw
    // in the root's y-up points, or none for everything.
    using NeedsDisplayHandler = std::function<void(const std::optional<Rect>& dirty)>;
    void setNeedsDisplayHandler(NeedsDisplayHandler handler);
    void setNeedsDisplay();

    // Draws the tree into a painter whose origin is this layer's top-left corner, in points
    // (the caller scales for the backing scale). With a dirty region (the painter's device
    // pixels) layers outside it are skipped.
    void render(QPainter& painter, const QRegion* dirty = nullptr) const;
    // The parts that draw something, in the root's y-down points of height rootHeight.
    void addShape(QRegion& region, double rootHeight, double scale) const;

    // One opaque rectangle of a render, in the painter's device pixels (the root at the origin,
    // scaled by scale): a plain colour (premultiplied ARGB), or the pattern repeated from
    // tileOrigin with each image pixel scale × scale device pixels.
    struct Fill {
        QRect rect;
        unsigned rgba = 0;
        const QImage* pattern = nullptr;  // the layer's, valid while it keeps it
        QPoint tileOrigin;
    };
    // The fills, in order over a transparent start, that give exactly what render() draws on those
    // pixels. Pixels where something draws otherwise (translucent, rounded, bordered, custom
    // drawing, a translucent pattern, off the pixel grid, a scale that is not whole) are added to
    // `others` instead, and the fills must leave them alone: render() draws them.
    std::vector<Fill> fillsFor(const QRect& pixels, double scale, QRegion& others) const;
    // What fillsFor finds over an area, in drawing order, from which the fills of any part of it
    // are taken without walking the tree again.
    struct FillSteps {
        QRect area;
        struct Step {
            Fill fill;
            bool rendered = false;  // fill.rect is drawn by render(), not filled
        };
        std::vector<Step> steps;
    };
    FillSteps fillStepsFor(const QRect& area, double scale) const;
    // fillsFor over pixels inside steps.area; the second form puts them in fills (its room kept).
    static std::vector<Fill> fillsFor(const FillSteps& steps, const QRect& pixels, QRegion& others);
    static void fillsFor(const FillSteps& steps, const QRect& pixels, QRegion& others, std::vector<Fill>& fills);

    // What render() draws on those device pixels (the root at the origin, scaled by scale), as
    // seen from their corner: two equal keys give the same pixels there. Each layer that may draw
    // there is named with its content version and its offset from the corner; a plain colour
    // covering all of the pixels has no offset. None when something lies off the pixel grid.
    std::optional<std::vector<int64_t>> renderKey(const QRect& pixels, double scale) const;
    // The device-pixel rectangles of the shown layers that should rasterize.
    void addRasterizedRects(std::vector<QRect>& rects, double scale) const;

protected:
    Layer();

private:
    void renderInto(QPainter& painter, QPointF topLeft, const QRegion* dirty) const;
    // Sublayers that are all plain opaque fills of one colour.
    bool drawsAsOneFill() const;
    void addShapeInto(std::vector<QRect>& rects, Point origin, double parentHeight, double scale, const QRect& clip) const;
    // The area this layer and its sublayers draw in, in the root's y-up points (clipped by
    // masking ancestors); none for the root.
    std::optional<Rect> drawnAreaInRoot(const Rect& frameInParent) const;
    // The area this layer and its unclipped sublayers draw in at that size, in its own y-up points.
    Rect drawnExtent(Size size) const;
    void notifyRoot(const std::optional<Rect>& dirty);
    struct FillPlan;
    void planFills(FillPlan& plan, QPointF topLeft, const QRect& clip, double opacity) const;
    bool addKey(std::vector<int64_t>& key, const QRect& pixels, double scale, QPointF topLeft) const;
    void addRasterizedRectsInto(std::vector<QRect>& rects, double scale, QPointF topLeft) const;
    bool patternIsOpaque() const;

    Rect frame_;
    std::optional<Color> backgroundColor_;
    QImage pattern_;
    mutable int patternOpaque_ = -1;  // unknown, no, yes
    double opacity_ = 1;
    std::optional<Color> borderColor_;
    double borderWidth_ = 0;
    double cornerRadius_ = 0;
    bool masksToBounds_ = false;
    bool hidden_ = false;
    bool excludedFromShape_ = false;
    bool shouldRasterize_ = false;
    uint64_t contentVersion_;
    std::function<void(QPainter&, const Layer&)> drawer_;
    // The last rounded border drawn, at the origin.
    struct RoundedBorder {
        QSizeF size;
        double radius = -1, inset = -1;
        QPainterPath path;
    };
    mutable RoundedBorder roundedBorder_;
    std::vector<std::shared_ptr<Layer>> sublayers_;
    Layer* superlayer_ = nullptr;
    NeedsDisplayHandler needsDisplay_;
};

}  // namespace Platform::Kit
