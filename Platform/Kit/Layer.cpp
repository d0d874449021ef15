#include "Layer.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

namespace Platform::Kit {

namespace {

uint64_t nextContentVersion() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

QColor qColor(const Color& c) {
    QColor q;
    q.setRgbF(static_cast<float>(std::clamp(c.red, 0.0, 1.0)), static_cast<float>(std::clamp(c.green, 0.0, 1.0)),
              static_cast<float>(std::clamp(c.blue, 0.0, 1.0)), static_cast<float>(std::clamp(c.alpha, 0.0, 1.0)));
    return q;
}

QPainterPath boundsPath(const QRectF& rect, double radius) {
    QPainterPath path;
    if (radius > 0)
        path.addRoundedRect(rect, radius, radius);
    else
        path.addRect(rect);
    return path;
}

}  // namespace

Layer::Layer() : contentVersion_(nextContentVersion()) {}

Layer::~Layer() {
    for (auto& sublayer : sublayers_) sublayer->superlayer_ = nullptr;
}

template <class T>
bool assign(T& field, const T& value) {
    if (field == value) return false;
    field = value;
    return true;
}

void Layer::setFrame(const Rect& frame) {
    const Rect old = frame_;
    if (!assign(frame_, frame)) return;
    // A moved leaf (the marching ants) redraws where it was and where it is, not the window.
    const auto before = drawnAreaInRoot(old);
    const auto after = drawnAreaInRoot(frame_);
    if (!before || !after) {
        notifyRoot(std::nullopt);
        return;
    }
    notifyRoot(*before);
    notifyRoot(*after);
}
void Layer::setBackgroundColor(std::optional<Color> color) {
    if (assign(backgroundColor_, color)) setNeedsDisplay();
}
void Layer::setOpacity(double opacity) {
    if (assign(opacity_, opacity)) setNeedsDisplay();
}
void Layer::setBorderColor(std::optional<Color> color) {
    if (assign(borderColor_, color)) setNeedsDisplay();
}
void Layer::setBorderWidth(double width) {
    if (assign(borderWidth_, width)) setNeedsDisplay();
}
void Layer::setCornerRadius(double radius) {
    if (assign(cornerRadius_, radius)) setNeedsDisplay();
}
void Layer::setMasksToBounds(bool masks) {
    if (assign(masksToBounds_, masks)) setNeedsDisplay();
}
void Layer::setHidden(bool hidden) {
    if (assign(hidden_, hidden)) setNeedsDisplay();
}
void Layer::setExcludedFromShape(bool excluded) {
    if (assign(excludedFromShape_, excluded)) setNeedsDisplay();
}

void Layer::setPatternImage(QImage image) {
    // Premultiplied once here: the raster engine's fast tiling format, not converted per fill.
    if (!image.isNull() && image.format() != QImage::Format_ARGB32_Premultiplied && image.hasAlphaChannel())
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    pattern_ = std::move(image);
    patternOpaque_ = -1;
    setNeedsDisplay();
}

void Layer::setDrawer(std::function<void(QPainter&, const Layer&)> drawer) {
    drawer_ = std::move(drawer);
    setNeedsDisplay();
}

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) {
    if (!layer || layer.get() == this) return;
    layer->removeFromSuperlayer();
    layer->superlayer_ = this;
    sublayers_.push_back(layer);
    setNeedsDisplay();
}

void Layer::removeFromSuperlayer() {
    Layer* parent = superlayer_;
    if (!parent) return;
    auto self = shared_from_this();
    auto& list = parent->sublayers_;
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    superlayer_ = nullptr;
    parent->setNeedsDisplay();
}

void Layer::setNeedsDisplayHandler(NeedsDisplayHandler handler) {
    needsDisplay_ = std::move(handler);
}

void Layer::setNeedsDisplay() {
    contentVersion_ = nextContentVersion();
    notifyRoot(drawnAreaInRoot(frame_));
}

void Layer::notifyRoot(const std::optional<Rect>& dirty) {
    const Layer* root = this;
    while (root->superlayer_) root = root->superlayer_;
    if (root->needsDisplay_) root->needsDisplay_(dirty);
}

Rect Layer::drawnExtent(Size size) const {
    double x0 = 0, y0 = 0, x1 = size.width, y1 = size.height;
    if (!masksToBounds_) {
        for (const auto& sublayer : sublayers_) {
            if (sublayer->hidden_) continue;
            const Rect f = sublayer->frame_;
            const Rect e = sublayer->drawnExtent(f.size);
            x0 = std::min(x0, f.origin.x + e.origin.x);
            y0 = std::min(y0, f.origin.y + e.origin.y);
            x1 = std::max(x1, f.origin.x + e.origin.x + e.size.width);
            y1 = std::max(y1, f.origin.y + e.origin.y + e.size.height);
        }
    }
    return {{x0, y0}, {x1 - x0, y1 - y0}};
}

std::optional<Rect> Layer::drawnAreaInRoot(const Rect& frameInParent) const {
    if (!superlayer_) return std::nullopt;
    // Unclipped sublayers may draw outside the frame.
    const Rect extent = drawnExtent(frameInParent.size);
    double x0 = frameInParent.origin.x + extent.origin.x, y0 = frameInParent.origin.y + extent.origin.y;
    double x1 = x0 + extent.size.width, y1 = y0 + extent.size.height;
    for (const Layer* parent = superlayer_; parent; parent = parent->superlayer_) {
        if (parent->masksToBounds_) {
            x0 = std::max(x0, 0.0);
            y0 = std::max(y0, 0.0);
            x1 = std::min(x1, parent->frame_.size.width);
            y1 = std::min(y1, parent->frame_.size.height);
        }
        if (!parent->superlayer_) break;  // the root's own origin is the window's
        x0 += parent->frame_.origin.x;
        x1 += parent->frame_.origin.x;
        y0 += parent->frame_.origin.y;
        y1 += parent->frame_.origin.y;
    }
    // Borders, antialiased edges, custom drawing and sublayers (whose borders ignore the clip): a
    // point of slack. A plain fill's aliased pixels lie within its rectangle.
    const double slack = (borderColor_ && borderWidth_ > 0) || cornerRadius_ > 0 || drawer_ || !sublayers_.empty() ? 1 : 0;
    return Rect{{x0 - slack, y0 - slack}, {std::max(0.0, x1 - x0) + 2 * slack, std::max(0.0, y1 - y0) + 2 * slack}};
}

void Layer::render(QPainter& painter, const QRegion* dirty) const {
    // The root's frame origin is its window's business: draw at the painter's origin.
    renderInto(painter, QPointF(0, 0), dirty);
}

void Layer::renderInto(QPainter& painter, QPointF topLeft, const QRegion* dirty) const {
    if (hidden_ || opacity_ <= 0) return;
    const double w = frame_.size.width;
    const double h = frame_.size.height;
    const QRectF rect(0, 0, w, h);
    // Outside the area being repainted: nothing of this layer's own drawing shows, nor of its
    // sublayers when it clips them (unclipped sublayers may reach into it). Such a layer is left
    // before the painter's state is saved: most of a tree lies outside a small repaint.
    const bool visible =
        !dirty || dirty->intersects(painter.transform().mapRect(rect.translated(topLeft)).toAlignedRect().adjusted(-2, -2, 2, 2));
    if (!visible && (masksToBounds_ || sublayers_.empty())) return;
    // A plain container (draws nothing itself, opaque, unclipped) changes no painter state: its
    // sublayers are drawn at their offsets without saving and restoring it.
    const bool drawsItself = !pattern_.isNull() || backgroundColor_ || drawer_ || (borderColor_ && borderWidth_ > 0);
    if (!drawsItself && opacity_ >= 1 && !masksToBounds_) {
        for (const auto& sublayer : sublayers_) {
            const Rect f = sublayer->frame_;
            sublayer->renderInto(painter, topLeft + QPointF(f.origin.x, h - f.origin.y - f.size.height), dirty);
        }
        return;
    }
    painter.save();
    painter.translate(topLeft);
    painter.setOpacity(painter.opacity() * std::min(opacity_, 1.0));
    const bool rounded = cornerRadius_ > 0;
    painter.setRenderHint(QPainter::Antialiasing, rounded);
    if (visible && (!pattern_.isNull() || backgroundColor_)) {
        QBrush brush = !pattern_.isNull() ? QBrush(pattern_) : QBrush(qColor(*backgroundColor_));
        if (!pattern_.isNull()) {
            // Tiles start at the bottom-left corner, as the y-up frame does.
            QTransform t;
            t.translate(0, h - std::fmod(h, pattern_.height()) - pattern_.height());
            brush.setTransform(t);
        }
        if (rounded)
            painter.fillPath(boundsPath(rect, cornerRadius_), brush);
        else
            painter.fillRect(rect, brush);
    }
    if (visible && drawer_) {
        painter.save();
        drawer_(painter, *this);
        painter.restore();
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (masksToBounds_) {
        if (rounded)
            painter.setClipPath(boundsPath(rect, cornerRadius_), Qt::IntersectClip);
        else
            painter.setClipRect(rect, Qt::IntersectClip);
    }
    if (opacity_ < 1 && drawsAsOneFill()) {
        // Group opacity for a translucent cover made of plain strips: overlaps are painted once.
        QPainterPath cover;
        cover.setFillRule(Qt::WindingFill);
        for (const auto& sublayer : sublayers_) {
            if (sublayer->hidden_) continue;
            const Rect f = sublayer->frame_;
            const QRectF strip(f.origin.x, h - f.origin.y - f.size.height, f.size.width, f.size.height);
            if (dirty && !dirty->intersects(painter.transform().mapRect(strip).toAlignedRect().adjusted(-2, -2, 2, 2))) continue;
            cover.addRect(strip);
        }
        if (!cover.isEmpty()) painter.fillPath(cover, qColor(*sublayers_.front()->backgroundColor_));
    } else {
        for (const auto& sublayer : sublayers_) {
            const Rect f = sublayer->frame_;
            sublayer->renderInto(painter, QPointF(f.origin.x, h - f.origin.y - f.size.height), dirty);
        }
    }
    if (visible && borderColor_ && borderWidth_ > 0) {
        // The border lies inside the bounds, above the sublayers.
        painter.setClipping(false);
        painter.setRenderHint(QPainter::Antialiasing, rounded);
        const double inset = std::min({borderWidth_, w / 2, h / 2});
        QPainterPath border;
        if (rounded) {
            // The subtraction is costly and a moving toolbar draws its border every frame: made
            // again only when the layer's size, radius or width changes.
            if (roundedBorder_.size != rect.size() || roundedBorder_.radius != cornerRadius_ || roundedBorder_.inset != inset) {
                roundedBorder_.size = rect.size();
                roundedBorder_.radius = cornerRadius_;
                roundedBorder_.inset = inset;
                roundedBorder_.path = boundsPath(rect, cornerRadius_).subtracted(
                    boundsPath(rect.adjusted(inset, inset, -inset, -inset), std::max(0.0, cornerRadius_ - inset)));
            }
            border = roundedBorder_.path;
        } else {
            // Square corners: the frame is four strips, no path arithmetic.
            border.setFillRule(Qt::WindingFill);
            border.addRect(QRectF(0, 0, w, inset));
            border.addRect(QRectF(0, h - inset, w, inset));
            border.addRect(QRectF(0, inset, inset, h - 2 * inset));
            border.addRect(QRectF(w - inset, inset, inset, h - 2 * inset));
        }
        painter.fillPath(border, qColor(*borderColor_));
    }
    painter.restore();
}

bool Layer::drawsAsOneFill() const {
    if (sublayers_.empty() || !sublayers_.front()->backgroundColor_) return false;
    const Color colour = *sublayers_.front()->backgroundColor_;
    for (const auto& sublayer : sublayers_) {
        const Layer& l = *sublayer;
        if (!l.sublayers_.empty() || !l.pattern_.isNull() || l.drawer_ || l.borderWidth_ > 0 || l.cornerRadius_ > 0 ||
            l.opacity_ != 1 || !l.backgroundColor_ || !(*l.backgroundColor_ == colour) || colour.alpha != 1)
            return false;
    }
    return true;
}

namespace {

// The working room of the region helpers, kept between calls on each thread: a glide frame calls
// them a few times with dozens of rectangles.
struct RegionScratch {
    std::vector<const QRect*> live, active;
    std::vector<long long> edges;  // wide: one past a rectangle's last row or column may not fit an int
    std::vector<std::pair<long long, long long>> spans;
    std::vector<QRect> out;
    std::vector<QRect> parts;     // unitedRectsWithin's
    std::vector<QRect> shape;     // addShape's
    std::vector<QRect> rendered;  // fillsFor's
    std::vector<QRect> cut;       // subtract's
};

RegionScratch& regionScratch() {
    thread_local RegionScratch scratch;
    return scratch;
}

// Takes hole out of each of rects: what is left of one is up to four rectangles around it.
void subtract(std::vector<QRect>& rects, const QRect& hole, std::vector<QRect>& room) {
    room.clear();
    for (const QRect& r : rects) {
        if (!r.intersects(hole)) {
            room.push_back(r);
            continue;
        }
        const int top = std::max(r.top(), hole.top()), bottom = std::min(r.bottom(), hole.bottom());
        if (r.top() < hole.top()) room.emplace_back(QPoint(r.left(), r.top()), QPoint(r.right(), hole.top() - 1));
        if (hole.bottom() < r.bottom()) room.emplace_back(QPoint(r.left(), hole.bottom() + 1), QPoint(r.right(), r.bottom()));
        if (r.left() < hole.left()) room.emplace_back(QPoint(r.left(), top), QPoint(hole.left() - 1, bottom));
        if (hole.right() < r.right()) room.emplace_back(QPoint(hole.right() + 1, top), QPoint(r.right(), bottom));
    }
    rects.swap(room);
}

}  // namespace

QRegion unitedRects(const std::vector<QRect>& rects) {
    // The region's own form, built in one pass: bands top to bottom, each a row of disjoint spans
    // left to right (touching spans joined), and a band that continues the one above with the
    // same spans taken into it. Unions of regions would allocate a region at every step.
    RegionScratch& scratch = regionScratch();
    std::vector<const QRect*>& live = scratch.live;
    std::vector<long long>& edges = scratch.edges;
    live.clear();
    edges.clear();
    for (const QRect& rect : rects) {
        if (rect.isEmpty()) continue;
        live.push_back(&rect);
        edges.push_back(rect.top());
        edges.push_back(static_cast<long long>(rect.bottom()) + 1);
    }
    if (live.empty()) return {};
    if (live.size() == 1) return QRegion(*live.front());
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::sort(live.begin(), live.end(), [](const QRect* a, const QRect* b) { return a->top() < b->top(); });
    std::vector<QRect>& out = scratch.out;
    std::vector<std::pair<long long, long long>>& spans = scratch.spans;  // [left, right) of the band being built
    std::vector<const QRect*>& active = scratch.active;
    out.clear();
    active.clear();
    std::size_t lastBand = 0, lastBandCount = 0;  // where the previous band's spans start in out
    long long lastBandBottom = 0;                 // one past its last row
    std::size_t next = 0;
    for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
        const long long y0 = edges[e], y1 = edges[e + 1];
        // Every rectangle starts and ends on an edge: those covering [y0, y1) cover all of it.
        while (next < live.size() && live[next]->top() == y0) active.push_back(live[next++]);
        active.erase(std::remove_if(active.begin(), active.end(), [y0](const QRect* r) { return r->bottom() < y0; }), active.end());
        if (active.empty()) continue;
        spans.clear();
        for (const QRect* r : active) spans.emplace_back(r->left(), static_cast<long long>(r->right()) + 1);
        std::sort(spans.begin(), spans.end());
        std::size_t merged = 0;
        for (std::size_t i = 1; i < spans.size(); ++i) {
            if (spans[i].first <= spans[merged].second)
                spans[merged].second = std::max(spans[merged].second, spans[i].second);
            else
                spans[++merged] = spans[i];
        }
        spans.resize(merged + 1);
        // The same spans right below the last band: that band grows down.
        bool same = lastBandCount == spans.size() && lastBandBottom == y0;
        for (std::size_t i = 0; same && i < spans.size(); ++i) {
            const QRect& r = out[lastBand + i];
            same = r.left() == spans[i].first && static_cast<long long>(r.right()) + 1 == spans[i].second;
        }
        if (same) {
            for (std::size_t i = 0; i < spans.size(); ++i) out[lastBand + i].setBottom(static_cast<int>(y1 - 1));
        } else {
            lastBand = out.size();
            lastBandCount = spans.size();
            for (const auto& [left, right] : spans)
                out.emplace_back(QPoint(static_cast<int>(left), static_cast<int>(y0)), QPoint(static_cast<int>(right - 1), static_cast<int>(y1 - 1)));
        }
        lastBandBottom = y1;
    }
    QRegion region;
    region.setRects(out.data(), static_cast<int>(out.size()));
    return region;
}

QRegion unitedRectsWithin(const std::vector<QRect>& rects, const QRegion& region) {
    std::vector<QRect>& parts = regionScratch().parts;
    parts.clear();
    for (const QRect& inside : region) {
        const std::size_t first = parts.size();
        for (const QRect& rect : rects) {
            if (!rect.intersects(inside)) continue;
            if (rect.contains(inside)) {
                parts.resize(first);
                parts.push_back(inside);
                break;
            }
            parts.push_back(rect & inside);
        }
    }
    return unitedRects(parts);
}

void Layer::addShape(QRegion& region, double rootHeight, double scale) const {
    if (hidden_ || opacity_ <= 0) return;
    const QRect everything(-(1 << 24), -(1 << 24), 1 << 25, 1 << 25);
    std::vector<QRect>& rects = regionScratch().shape;
    rects.clear();
    for (const auto& sublayer : sublayers_) sublayer->addShapeInto(rects, {0, 0}, rootHeight, scale, everything);
    region |= unitedRects(rects);
}

void Layer::addShapeInto(std::vector<QRect>& rects, Point origin, double parentHeight, double scale, const QRect& clip) const {
    if (hidden_ || opacity_ <= 0 || excludedFromShape_) return;
    const double top = parentHeight - frame_.origin.y - frame_.size.height;
    const Point here{origin.x + frame_.origin.x, origin.y + top};
    const bool draws = !pattern_.isNull() || (backgroundColor_ && backgroundColor_->alpha > 0) || drawer_ ||
                       (borderColor_ && borderWidth_ > 0);
    const int x0 = static_cast<int>(std::floor(here.x * scale));
    const int y0 = static_cast<int>(std::floor(here.y * scale));
    const int x1 = static_cast<int>(std::ceil((here.x + frame_.size.width) * scale));
    const int y1 = static_cast<int>(std::ceil((here.y + frame_.size.height) * scale));
    const QRect own = x1 > x0 && y1 > y0 ? QRect(x0, y0, x1 - x0, y1 - y0) : QRect();
    if (draws && !own.isEmpty()) {
        const QRect shown = own.intersected(clip);
        if (!shown.isEmpty()) rects.push_back(shown);
    }
    // A masking layer's sublayers draw only inside it.
    const QRect inner = masksToBounds_ ? clip.intersected(own) : clip;
    if (inner.isEmpty()) return;
    for (const auto& sublayer : sublayers_) sublayer->addShapeInto(rects, here, frame_.size.height, scale, inner);
}

}  // namespace Platform::Kit

namespace Platform::Kit {

struct Layer::FillPlan {
    QRect target;
    double scale = 1;
    std::vector<FillSteps::Step> steps;
};

namespace {

// A device coordinate on the pixel grid.
bool onGrid(double v, int& pixel) {
    pixel = static_cast<int>(std::lround(v));
    return std::abs(v - pixel) < 1e-6;
}

}  // namespace

bool Layer::patternIsOpaque() const {
    if (patternOpaque_ < 0) {
        bool opaque = true;
        if (pattern_.hasAlphaChannel()) {
            const QImage argb = pattern_.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < argb.height() && opaque; ++y) {
                const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
                for (int x = 0; x < argb.width(); ++x)
                    if (qAlpha(line[x]) != 255) {
                        opaque = false;
                        break;
                    }
            }
        }
        patternOpaque_ = opaque ? 1 : 0;
    }
    return patternOpaque_ == 1;
}

std::vector<Layer::Fill> Layer::fillsFor(const QRect& pixels, double scale, QRegion& others) const {
    return fillsFor(fillStepsFor(pixels, scale), pixels, others);
}

Layer::FillSteps Layer::fillStepsFor(const QRect& area, double scale) const {
    FillPlan plan;
    plan.target = area;
    plan.scale = scale;
    int whole = 0;
    if (!(scale >= 1) || !onGrid(scale, whole)) {
        FillSteps::Step all;
        all.fill.rect = area;
        all.rendered = true;
        return {area, {all}};
    }
    // About what a selection frame's layers give, in one allocation.
    plan.steps.reserve(96);
    const QRect everything(-(1 << 24), -(1 << 24), 1 << 25, 1 << 25);
    planFills(plan, QPointF(0, 0), everything, 1);
    return {area, std::move(plan.steps)};
}

std::vector<Layer::Fill> Layer::fillsFor(const FillSteps& steps, const QRect& pixels, QRegion& others) {
    std::vector<Fill> fills;
    fillsFor(steps, pixels, others, fills);
    return fills;
}

void Layer::fillsFor(const FillSteps& steps, const QRect& pixels, QRegion& others, std::vector<Fill>& fills) {
    // Each step's rectangle lies in the planned area; cut to the pixels it is what planning them
    // alone gives. An opaque fill covers everything drawn before it where it lies.
    fills.clear();
    // What render() draws, as rectangles that may overlap: made a region once, at the end.
    RegionScratch& scratch = regionScratch();
    std::vector<QRect>& rendered = scratch.rendered;
    rendered.clear();
    for (const FillSteps::Step& step : steps.steps) {
        const QRect rect = step.fill.rect & pixels;
        if (rect.isEmpty()) continue;
        if (step.rendered) {
            rendered.push_back(rect);
            continue;
        }
        Fill fill = step.fill;
        fill.rect = rect;
        if (rect == pixels) {
            fills.clear();
            rendered.clear();
        } else {
            // An opaque fill hides the earlier fills it covers (a border line under its marching
            // pattern): the server need not draw them.
            fills.erase(std::remove_if(fills.begin(), fills.end(), [&](const Fill& earlier) { return rect.contains(earlier.rect); }),
                        fills.end());
            // It also covers what render() would draw under it (the dimming cover under a border
            // line): the fills give those pixels.
            if (!rendered.empty()) subtract(rendered, rect, scratch.cut);
        }
        fills.push_back(fill);
    }
    if (!rendered.empty()) others += unitedRects(rendered);
}

// Follows renderInto: the same layers, positions, clips and order.
void Layer::planFills(FillPlan& plan, QPointF topLeft, const QRect& clip, double opacity) const {
    if (hidden_ || opacity_ <= 0) return;
    const double s = plan.scale;
    const double w = frame_.size.width;
    const double h = frame_.size.height;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    const bool aligned = onGrid(topLeft.x() * s, x0) && onGrid(topLeft.y() * s, y0) && onGrid((topLeft.x() + w) * s, x1) &&
                         onGrid((topLeft.y() + h) * s, y1);
    if (!aligned) {
        // What an aliased fill may touch.
        x0 = static_cast<int>(std::floor(topLeft.x() * s));
        y0 = static_cast<int>(std::floor(topLeft.y() * s));
        x1 = static_cast<int>(std::ceil((topLeft.x() + w) * s));
        y1 = static_cast<int>(std::ceil((topLeft.y() + h) * s));
    }
    const QRect own = x1 > x0 && y1 > y0 ? QRect(x0, y0, x1 - x0, y1 - y0) : QRect();
    const double alpha = opacity * std::min(opacity_, 1.0);
    const bool rounded = cornerRadius_ > 0;
    const QRect area = own & clip & plan.target;
    const auto otherwise = [&plan](const QRect& pixels) {
        if (pixels.isEmpty()) return;
        FillSteps::Step step;
        step.fill.rect = pixels;
        step.rendered = true;
        plan.steps.push_back(step);
    };
    // An opaque fill of those device pixels, or else what render() must draw.
    const auto add = [&plan](const Fill& fill, bool simple) {
        if (fill.rect.isEmpty()) return;
        plan.steps.push_back({fill, !simple});
    };
    if (!area.isEmpty() && (!pattern_.isNull() || backgroundColor_)) {
        Fill fill;
        fill.rect = area;
        bool simple = aligned && alpha >= 1 && !rounded;
        if (!pattern_.isNull()) {
            // Tiles start at the bottom-left corner (renderInto's brush transform).
            int tileX = 0, tileY = 0;
            const double ph = pattern_.height();
            simple = simple && patternIsOpaque() && onGrid(topLeft.x() * s, tileX) &&
                     onGrid((topLeft.y() + h - std::fmod(h, ph) - ph) * s, tileY);
            fill.pattern = &pattern_;
            fill.tileOrigin = QPoint(tileX, tileY);
        } else {
            simple = simple && backgroundColor_->alpha >= 1;
            fill.rgba = qColor(*backgroundColor_).rgba();
        }
        // A clear colour drawn over changes nothing.
        if (!pattern_.isNull() || backgroundColor_->alpha > 0) add(fill, simple);
    }
    // Custom drawing (renderInto's test for a visible layer) and antialiased borders.
    if (drawer_) otherwise(own.adjusted(-2, -2, 2, 2) & clip & plan.target);
    QRect inner = clip;
    if (masksToBounds_) {
        inner = own & clip;
        // Rounded or fractional clips cut pixels partly.
        if ((rounded || !aligned) && !sublayers_.empty()) otherwise(inner & plan.target);
    }
    // Sublayers draw inside inner but for their borders, which ignore clips: a clipped subtree
    // away from the pixels and without borders adds nothing.
    const auto bordered = [](const auto& self, const Layer& layer) -> bool {
        for (const auto& sublayer : layer.sublayers_)
            if ((sublayer->borderColor_ && sublayer->borderWidth_ > 0) || self(self, *sublayer)) return true;
        return false;
    };
    if (!inner.isEmpty() && (inner.intersects(plan.target) || bordered(bordered, *this)))
        for (const auto& sublayer : sublayers_) {
            const Rect f = sublayer->frame_;
            sublayer->planFills(plan, topLeft + QPointF(f.origin.x, h - f.origin.y - f.size.height), inner, alpha);
        }
    // The border: above the sublayers and unclipped; with square corners four aliased strips.
    if (borderColor_ && borderWidth_ > 0) {
        const double inset = std::min({borderWidth_, w / 2, h / 2});
        const bool simple = !rounded && alpha >= 1 && borderColor_->alpha >= 1;
        for (const QRectF& strip : {QRectF(0, 0, w, inset), QRectF(0, h - inset, w, inset), QRectF(0, inset, inset, h - 2 * inset),
                                    QRectF(w - inset, inset, inset, h - 2 * inset)}) {
            int sx0 = 0, sy0 = 0, sx1 = 0, sy1 = 0;
            const bool onPixels = onGrid((topLeft.x() + strip.left()) * s, sx0) && onGrid((topLeft.y() + strip.top()) * s, sy0) &&
                                  onGrid((topLeft.x() + strip.right()) * s, sx1) && onGrid((topLeft.y() + strip.bottom()) * s, sy1);
            Fill fill;
            fill.rgba = qColor(*borderColor_).rgba();
            if (onPixels) {
                fill.rect = QRect(sx0, sy0, sx1 - sx0, sy1 - sy0) & plan.target;
                add(fill, simple);
            } else {
                // Rounded corners or strips off the grid: the layer's pixels.
                fill.rect = own & plan.target;
                add(fill, false);
            }
        }
    }
}

}  // namespace Platform::Kit

namespace Platform::Kit {

namespace {

// The pixels an aliased fill of that device rectangle covers wholly contain `pixels`.
bool covers(const QRectF& device, const QRect& pixels) {
    return device.left() <= pixels.left() && device.top() <= pixels.top() && device.right() >= pixels.right() + 1 &&
           device.bottom() >= pixels.bottom() + 1;
}

}  // namespace

std::optional<std::vector<int64_t>> Layer::renderKey(const QRect& pixels, double scale) const {
    std::vector<int64_t> key{std::bit_cast<int64_t>(scale), pixels.width(), pixels.height()};
    key.reserve(256);
    if (!addKey(key, pixels, scale, QPointF(0, 0))) return std::nullopt;
    return key;
}

// Follows renderInto: the same layers are skipped, and each one drawn or changing the painter's
// state for its sublayers is named.
bool Layer::addKey(std::vector<int64_t>& key, const QRect& pixels, double scale, QPointF topLeft) const {
    if (hidden_ || opacity_ <= 0) return true;
    const double w = frame_.size.width;
    const double h = frame_.size.height;
    const QRectF device(topLeft.x() * scale, topLeft.y() * scale, w * scale, h * scale);
    const bool visible = pixels.intersects(device.toAlignedRect().adjusted(-2, -2, 2, 2));
    if (!visible && (masksToBounds_ || sublayers_.empty())) return true;
    const bool fills = visible && (!pattern_.isNull() || backgroundColor_);
    // Where this layer's own drawing and clip are the same wherever it lies: a plain colour over
    // all of the pixels, or nothing drawn and no clip cutting them.
    const bool placeless = !(visible && (!pattern_.isNull() || drawer_ || (borderColor_ && borderWidth_ > 0))) &&
                           cornerRadius_ <= 0 && (!fills || covers(device, pixels)) && (!masksToBounds_ || covers(device, pixels));
    key.push_back(std::bit_cast<int64_t>(this));
    key.push_back(static_cast<int64_t>(contentVersion_));
    if (placeless) {
        key.push_back(0);
    } else {
        int x = 0, y = 0;
        if (!onGrid(device.x() - pixels.x(), x) || !onGrid(device.y() - pixels.y(), y)) return false;
        key.insert(key.end(), {1, x, y, std::bit_cast<int64_t>(w), std::bit_cast<int64_t>(h)});
    }
    if (opacity_ < 1 && drawsAsOneFill()) {
        // One colour over the union of the strips: where a strip covers all of the pixels, the rest
        // changes nothing there.
        for (const auto& sublayer : sublayers_) {
            const Rect f = sublayer->frame_;
            const QRectF strip((topLeft.x() + f.origin.x) * scale, (topLeft.y() + h - f.origin.y - f.size.height) * scale,
                               f.size.width * scale, f.size.height * scale);
            if (!sublayer->hidden_ && covers(strip, pixels)) {
                key.insert(key.end(), {2, static_cast<int64_t>(qColor(*sublayer->backgroundColor_).rgba64())});
                return true;
            }
        }
    }
    for (const auto& sublayer : sublayers_) {
        const Rect f = sublayer->frame_;
        if (!sublayer->addKey(key, pixels, scale, topLeft + QPointF(f.origin.x, h - f.origin.y - f.size.height))) return false;
    }
    // The end of this layer's sublayers.
    key.push_back(-1);
    return true;
}

void Layer::addRasterizedRects(std::vector<QRect>& rects, double scale) const {
    addRasterizedRectsInto(rects, scale, QPointF(0, 0));
}

void Layer::addRasterizedRectsInto(std::vector<QRect>& rects, double scale, QPointF topLeft) const {
    if (hidden_ || opacity_ <= 0) return;
    const double h = frame_.size.height;
    if (shouldRasterize_) {
        rects.push_back(QRectF(topLeft.x() * scale, topLeft.y() * scale, frame_.size.width * scale, h * scale).toAlignedRect());
        return;
    }
    for (const auto& sublayer : sublayers_) {
        const Rect f = sublayer->frame_;
        sublayer->addRasterizedRectsInto(rects, scale, topLeft + QPointF(f.origin.x, h - f.origin.y - f.size.height));
    }
}

}  // namespace Platform::Kit
