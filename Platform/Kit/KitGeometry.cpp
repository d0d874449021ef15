#include "KitGeometry.h"

#include <Platform/Display/Screen.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Platform::Kit {

namespace {

double overlapArea(const Rect& a, const Rect& b) {
    const double w = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width) - std::max(a.origin.x, b.origin.x);
    const double h =
        std::min(a.origin.y + a.size.height, b.origin.y + b.size.height) - std::max(a.origin.y, b.origin.y);
    return w > 0 && h > 0 ? w * h : 0;
}

double centreDistance(const Rect& a, const Rect& b) {
    const double dx = (a.origin.x + a.size.width / 2) - (b.origin.x + b.size.width / 2);
    const double dy = (a.origin.y + a.size.height / 2) - (b.origin.y + b.size.height / 2);
    return std::hypot(dx, dy);
}

double validScale(double scale) {
    return std::isfinite(scale) && scale > 0 ? scale : 1;
}

}  // namespace

std::vector<ScreenFacts> screenFacts(const std::vector<std::shared_ptr<Platform::Screen>>& screens) {
    std::vector<ScreenFacts> facts;
    for (const auto& screen : screens)
        facts.push_back({screen->frame(), screen->rootPixelRect(), screen->backingScaleFactor()});
    return facts;
}

std::vector<ScreenFacts> currentScreenFacts() {
    return screenFacts(Platform::Screen::screens());
}

std::optional<std::size_t> screenIndexForRect(const std::vector<ScreenFacts>& screens, const Rect& rect,
                                              bool inRootPixels) {
    if (screens.empty()) return std::nullopt;
    std::size_t best = 0;
    double bestArea = -1;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const double area = overlapArea(inRootPixels ? screens[i].rootPixels : screens[i].frame, rect);
        if (area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    if (bestArea > 0) return best;
    double bestDistance = INFINITY;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const double distance = centreDistance(inRootPixels ? screens[i].rootPixels : screens[i].frame, rect);
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

Rect rootPixelsForFrame(const std::vector<ScreenFacts>& screens, const Rect& frame, double fallbackHeight) {
    const auto index = screenIndexForRect(screens, frame, false);
    if (!index) {
        return makeRect(std::round(frame.origin.x), std::round(fallbackHeight - frame.origin.y - frame.size.height),
                        std::ceil(frame.size.width), std::ceil(frame.size.height));
    }
    const ScreenFacts& s = screens[*index];
    const double scale = validScale(s.scale);
    const double localX = frame.origin.x - s.frame.origin.x;
    const double localTop = (s.frame.origin.y + s.frame.size.height) - (frame.origin.y + frame.size.height);
    return makeRect(std::round(s.rootPixels.origin.x + localX * scale),
                    std::round(s.rootPixels.origin.y + localTop * scale), std::ceil(frame.size.width * scale),
                    std::ceil(frame.size.height * scale));
}

Rect frameForRootPixels(const std::vector<ScreenFacts>& screens, const Rect& pixels, double fallbackHeight) {
    const auto index = screenIndexForRect(screens, pixels, true);
    if (!index)
        return makeRect(pixels.origin.x, fallbackHeight - pixels.origin.y - pixels.size.height, pixels.size.width,
                        pixels.size.height);
    const ScreenFacts& s = screens[*index];
    const double scale = validScale(s.scale);
    const double width = pixels.size.width / scale;
    const double height = pixels.size.height / scale;
    const double localX = (pixels.origin.x - s.rootPixels.origin.x) / scale;
    const double localTop = (pixels.origin.y - s.rootPixels.origin.y) / scale;
    return makeRect(s.frame.origin.x + localX, s.frame.origin.y + s.frame.size.height - localTop - height, width,
                    height);
}

std::vector<std::size_t> stackingOrder(const std::vector<StackingEntry>& windows) {
    std::vector<std::size_t> order(windows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (windows[a].level != windows[b].level) return windows[a].level < windows[b].level;
        return windows[a].orderedFront < windows[b].orderedFront;
    });
    return order;
}

}  // namespace Platform::Kit
