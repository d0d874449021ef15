#include "DisplayStream.h"

#include "X11DisplayStream.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace Platform::Display {

namespace {

std::mutex gFactoryMutex;
DisplayStream::Factory& factorySlot() {
    static DisplayStream::Factory* slot = new DisplayStream::Factory();
    return *slot;
}

constexpr int kMaxQueueDepth = 8;

}  // namespace

PixelRect intersection(const PixelRect& a, const PixelRect& b) {
    const int64_t x0 = std::max<int64_t>(a.x, b.x);
    const int64_t y0 = std::max<int64_t>(a.y, b.y);
    const int64_t x1 = std::min<int64_t>(int64_t(a.x) + a.width, int64_t(b.x) + b.width);
    const int64_t y1 = std::min<int64_t>(int64_t(a.y) + a.height, int64_t(b.y) + b.height);
    if (a.isEmpty() || b.isEmpty() || x1 <= x0 || y1 <= y0) return {};
    return {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

PixelRect unionRect(const PixelRect& a, const PixelRect& b) {
    if (a.isEmpty()) return b.isEmpty() ? PixelRect{} : b;
    if (b.isEmpty()) return a;
    const int64_t x0 = std::min(a.x, b.x);
    const int64_t y0 = std::min(a.y, b.y);
    const int64_t x1 = std::max<int64_t>(int64_t(a.x) + a.width, int64_t(b.x) + b.width);
    const int64_t y1 = std::max<int64_t>(int64_t(a.y) + a.height, int64_t(b.y) + b.height);
    return {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

std::vector<PixelRect> coveringRects(std::vector<PixelRect> rects) {
    std::erase_if(rects, [](const PixelRect& r) { return r.isEmpty(); });
    // Larger first, so a rectangle is only ever checked against those that may hold it; equal
    // ones keep their order.
    std::stable_sort(rects.begin(), rects.end(), [](const PixelRect& a, const PixelRect& b) {
        return int64_t(a.width) * a.height > int64_t(b.width) * b.height;
    });
    std::vector<PixelRect> kept;
    PixelRect bounds;
    int64_t area = 0;
    for (const PixelRect& r : rects) {
        if (std::any_of(kept.begin(), kept.end(), [&](const PixelRect& k) { return intersection(k, r) == r; })) continue;
        kept.push_back(r);
        bounds = unionRect(bounds, r);
        area += int64_t(r.width) * r.height;
    }
    if (kept.size() > 1 && int64_t(bounds.width) * bounds.height <= area) kept.assign(1, bounds);
    return kept;
}

bool validateDisplayStreamConfig(const DisplayStreamConfig& config, QVError* error) {
    const auto refuse = [&](const char* what) {
        QVSetError(error, DisplayStream::kErrorDomain, DisplayStream::invalidArgument, what);
        return false;
    };
    if (config.display == 0) return refuse("no display");
    if (config.outputWidth == 0 || config.outputHeight == 0 || config.outputWidth > PixelBuffer::kMaxDimension ||
        config.outputHeight > PixelBuffer::kMaxDimension) {
        return refuse("output size out of range");
    }
    if (config.options.queueDepth < 1 || config.options.queueDepth > kMaxQueueDepth) {
        return refuse("queue depth out of range");
    }
    const Rect& r = config.options.sourceRect;
    if (!(r.size.width >= 0 && r.size.height >= 0 && r.origin.x >= 0 && r.origin.y >= 0) ||
        r.origin.x + r.size.width > PixelBuffer::kMaxDimension * 4.0 ||
        r.origin.y + r.size.height > PixelBuffer::kMaxDimension * 4.0) {
        return refuse("source rectangle out of range");
    }
    if (config.options.minimumFrameInterval.count() < 0) return refuse("negative frame interval");
    return true;
}

std::shared_ptr<DisplayStream> DisplayStream::create(const DisplayStreamConfig& config,
                                                     std::shared_ptr<SerialQueue> queue, DisplayStreamHandler handler,
                                                     QVError* error) {
    Factory factory;
    {
        std::lock_guard lock(gFactoryMutex);
        factory = factorySlot();
    }
    if (factory) return factory(config, std::move(queue), std::move(handler), error);
    const char* name = std::getenv("DISPLAY");
    return X11DisplayStream::create(name ? name : "", config, std::move(queue), std::move(handler), error);
}

void DisplayStream::setFactory(Factory factory) {
    std::lock_guard lock(gFactoryMutex);
    factorySlot() = std::move(factory);
}

DisplayStream::~DisplayStream() = default;

}  // namespace Platform::Display
