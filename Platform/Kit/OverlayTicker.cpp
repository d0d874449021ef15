#include "OverlayTicker.h"

#include "PointerPipeline.h"

#include <Platform/Base/RunLoop.h>

#include <QGuiApplication>
#include <QRegion>

#include <xcb/xcb.h>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

namespace Platform::Kit {

struct OverlayTicker::Running {
    uint64_t id = 0;
    ServerSteps steps;
    std::chrono::steady_clock::time_point due;
    unsigned long drawn = 0;
    // The connection (its number) the GC and tiles were made on; 0 before the first step.
    unsigned long connection = 0;
    uint32_t gc = 0;
    std::vector<uint32_t> tiles;
    // The GC's fill as last set, so that runs of like fills change nothing.
    std::optional<ServerFill> lastFill;
    std::vector<xcb_rectangle_t> rects;  // a request's rectangles, kept from step to step
};

namespace {

bool valid(const ServerSteps& steps) {
    if (!steps.window || (steps.depth != 24 && steps.depth != 32)) return false;
    if (steps.steps.empty() || steps.steps.size() > OverlayTicker::maxSteps || steps.interval <= std::chrono::nanoseconds::zero())
        return false;
    for (const auto& tile : steps.tiles)
        if (tile.width == 0 || tile.height == 0 || tile.width > OverlayTicker::maxTileSide ||
            tile.height > OverlayTicker::maxTileSide || tile.pixels.size() != std::size_t{tile.width} * tile.height)
            return false;
    for (const auto& step : steps.steps) {
        if (step.size() > OverlayTicker::maxFillsPerStep) return false;
        for (const ServerFill& fill : step)
            if (fill.tile >= static_cast<int>(steps.tiles.size()) || fill.tile < -1) return false;
    }
    return true;
}

// The colour a fill gives a pixel inside it.
uint32_t colourAt(const ServerSteps& steps, const ServerFill& fill, int x, int y) {
    if (fill.tile < 0) return fill.pixel;
    const ServerSteps::Tile& tile = steps.tiles[static_cast<std::size_t>(fill.tile)];
    const auto wrap = [](int v, int n) { return ((v % n) + n) % n; };
    return tile.pixels[static_cast<std::size_t>(wrap(y - fill.tileY, tile.height)) * tile.width +
                       static_cast<std::size_t>(wrap(x - fill.tileX, tile.width))];
}

uint64_t pixelKey(int x, int y) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32) | static_cast<uint32_t>(x);
}

}  // namespace

void leaveOutUnchangingPixels(ServerSteps& steps) {
    if (!valid(steps)) return;
    std::size_t pixels = 0;
    for (const auto& step : steps.steps)
        for (const ServerFill& fill : step) pixels += std::size_t{fill.width} * fill.height;
    if (pixels > maxTrimmedPixels) return;
    // Each pixel's colour after the step, for each step that draws it.
    std::unordered_map<uint64_t, uint32_t> seen;
    std::unordered_set<uint64_t> changing;
    for (const auto& step : steps.steps) {
        std::unordered_map<uint64_t, uint32_t> colours;
        for (const ServerFill& fill : step)
            for (int y = fill.y; y < fill.y + fill.height; ++y)
                for (int x = fill.x; x < fill.x + fill.width; ++x) colours[pixelKey(x, y)] = colourAt(steps, fill, x, y);
        for (const auto& [key, colour] : colours)
            if (const auto [it, added] = seen.emplace(key, colour); !added && it->second != colour) changing.insert(key);
    }
    std::vector<std::pair<int, int>> still;  // (y, x)
    for (const auto& [key, colour] : seen)
        if (!changing.count(key)) still.emplace_back(static_cast<int32_t>(key >> 32), static_cast<int32_t>(key & 0xffffffffu));
    if (still.empty()) return;
    std::sort(still.begin(), still.end());
    QRegion unchanging;
    for (std::size_t i = 0; i < still.size();) {
        // A run of pixels along a row.
        std::size_t end = i + 1;
        while (end < still.size() && still[end].first == still[i].first && still[end].second == still[end - 1].second + 1) ++end;
        unchanging += QRect(still[i].second, still[i].first, static_cast<int>(end - i), 1);
        i = end;
    }
    for (auto& step : steps.steps) {
        std::vector<ServerFill> kept;
        for (const ServerFill& fill : step)
            for (const QRect& part : QRegion(fill.x, fill.y, fill.width, fill.height) - unchanging) {
                ServerFill cut = fill;
                cut.x = static_cast<int16_t>(part.x());
                cut.y = static_cast<int16_t>(part.y());
                cut.width = static_cast<uint16_t>(part.width());
                cut.height = static_cast<uint16_t>(part.height());
                kept.push_back(cut);
            }
        step = std::move(kept);
    }
}

namespace {

std::weak_ptr<OverlayTicker>& currentTicker() {
    static std::weak_ptr<OverlayTicker> current;  // main thread only
    return current;
}

// Hands a changed reading to the watch's callback on the main loop, if the watch still lives then.
void postTo(std::weak_ptr<const std::function<void(OverlayTicker::Pointer)>> target, OverlayTicker::Pointer pointer) {
    RunLoop::main().post([target = std::move(target), pointer] {
        if (const auto callback = target.lock()) (*callback)(pointer);
    });
}

}  // namespace

std::shared_ptr<OverlayTicker> OverlayTicker::running() {
    return currentTicker().lock();
}

std::shared_ptr<OverlayTicker> OverlayTicker::shared() {
    std::weak_ptr<OverlayTicker>& current = currentTicker();
    if (auto ticker = current.lock()) return ticker;
    if (!QGuiApplication::instance() || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto ticker = std::make_shared<OverlayTicker>(std::string());
    current = ticker;
    return ticker;
}

OverlayTicker::OverlayTicker(std::string displayName, std::chrono::nanoseconds tick)
    : tick_(tick), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      pipeline_(std::make_unique<PointerPipeline>(std::move(displayName))) {
    // Connected here, on the caller's thread: finding the X authority (libXau) is not safe while
    // another thread connects, as the caller's may.
    pipeline_->connection();
    thread_ = std::thread([this] { run(); });
}

OverlayTicker::~OverlayTicker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    thread_.join();
    for (auto& running : running_) release(*running);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void OverlayTicker::wake() {
    if (wakeFd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void OverlayTicker::run() {
    pthread_setname_np(pthread_self(), "OverlayTicker");
    using SteadyClock = std::chrono::steady_clock;
    const auto step = std::chrono::duration_cast<SteadyClock::duration>(tick_);
    // Sleeps until the deadline (none: until woken), the lock let go meanwhile.
    const auto sleep = [this, step](std::unique_lock<std::mutex>& lock, std::optional<SteadyClock::duration> left) {
        // Without the wake's descriptor it looks again every tick.
        if (wakeFd_ < 0) left = std::min(left.value_or(step), step);
        lock.unlock();
        pollfd fd{wakeFd_, POLLIN, 0};
        timespec timeout{};
        if (left) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*left).count();
            timeout = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        }
        if (::ppoll(&fd, wakeFd_ >= 0 ? 1 : 0, left ? &timeout : nullptr, nullptr) > 0 && (fd.revents & POLLIN)) {
            uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(wakeFd_, &count, sizeof count);
        }
        lock.lock();
    };
    std::unique_lock lock(mutex_);
    next_ = SteadyClock::now() + step;
    while (!stopping_) {
        if (running_.empty() && !threadReadsPointer()) {
            sleep(lock, std::nullopt);
            // The first tick comes a tick after the wake, or when the frames' reads left it due.
            const auto now = SteadyClock::now();
            if (next_ <= now) next_ = now + step;
            continue;
        }
        const auto now = SteadyClock::now();
        if (now < next_) {
            sleep(lock, next_ - now);
            continue;
        }
        next_ += step;
        // Ticks missed while the thread was held are skipped.
        if (next_ <= now) next_ = now + step;
        std::optional<Pointer> changed;
        tick(now, changed);
        if (!changed) continue;
        const std::weak_ptr<const std::function<void(Pointer)>> target = changed_;
        lock.unlock();
        postTo(target, *changed);
        lock.lock();
    }
}

bool OverlayTicker::threadReadsPointer() const {
    // Steps wake the thread anyway, so it reads the pointer then too, held or not.
    return !changed_.expired() && (frameHolds_ == 0 || !running_.empty());
}

std::optional<OverlayTicker::Pointer> OverlayTicker::readWatch(std::chrono::steady_clock::time_point now) {
    // Sends what the steps queued with its own query, in one write.
    const auto state = pipeline_->read(now);
    if (!state) return std::nullopt;
    const Pointer pointer{state->rootX, state->rootY, state->buttons};
    if (pointer == lastPosted_) return std::nullopt;
    lastPosted_ = pointer;
    return pointer;
}

std::shared_ptr<OverlayTicker::FrameHold> OverlayTicker::holdForFrames() {
    std::lock_guard lock(mutex_);
    ++frameHolds_;
    return std::shared_ptr<FrameHold>(new FrameHold(shared_from_this()));
}

void OverlayTicker::releaseHold() {
    {
        std::lock_guard lock(mutex_);
        if (frameHolds_ > 0) --frameHolds_;
        // The thread goes on from the tick the frames left due; it sleeps on when it has nothing to do.
        if (!threadReadsPointer()) return;
    }
    wake();
}

void OverlayTicker::readPointerWithFrame() {
    std::unique_lock lock(mutex_);
    if (frameHolds_ == 0 || !running_.empty() || changed_.expired()) return;
    const auto now = std::chrono::steady_clock::now();
    const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(tick_);
    // At 60 frames a second every other frame reads: the one nearest the tick's date.
    if (now + step / 4 < next_) return;
    next_ = now + step;
    ++frameReads_;
    const auto changed = readWatch(now);
    if (!changed) return;
    const std::weak_ptr<const std::function<void(Pointer)>> target = changed_;
    lock.unlock();
    postTo(target, *changed);
}

void OverlayTicker::tick(std::chrono::steady_clock::time_point now, std::optional<Pointer>& changed) {
    ++ticks_;
    const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(tick_);
    bool drew = false;
    for (auto& running : running_) {
        // Due on the tick nearest its date: half a tick early at most.
        if (running->due > now + step / 2) continue;
        draw(*running);
        drew = true;
        const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(running->steps.interval);
        running->due += interval;
        if (running->due <= now) running->due = now + interval;
    }
    if (threadReadsPointer()) {
        changed = readWatch(now);
    } else if (drew) {
        if (xcb_connection_t* c = pipeline_->connection()) {
            xcb_flush(c);
            // Errors of a window gone meanwhile, and events sent to every client, would pile up.
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
        }
    }
}

void OverlayTicker::draw(Running& running) {
    xcb_connection_t* c = pipeline_->connection();
    if (!c) return;
    const ServerSteps& steps = running.steps;
    if (running.connection != pipeline_->connectionsOpened()) {
        // Made on this connection; those of a broken one went with it.
        running.connection = pipeline_->connectionsOpened();
        running.lastFill.reset();
        running.tiles.clear();
        running.gc = xcb_generate_id(c);
        xcb_create_gc(c, running.gc, steps.window, 0, nullptr);
        const xcb_setup_t* setup = xcb_get_setup(c);
        // The tiles' pixels are sent as they lie in memory.
        const bool sameOrder = (setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) == (std::endian::native == std::endian::little);
        for (const ServerSteps::Tile& tile : steps.tiles) {
            const uint32_t pixmap = xcb_generate_id(c);
            xcb_create_pixmap(c, steps.depth, pixmap, steps.window, tile.width, tile.height);
            if (sameOrder)
                xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, running.gc, tile.width, tile.height, 0, 0, 0, steps.depth,
                              static_cast<uint32_t>(tile.pixels.size() * 4), reinterpret_cast<const uint8_t*>(tile.pixels.data()));
            running.tiles.push_back(pixmap);
        }
    }
    const uint32_t planes = steps.depth == 32 ? 0xffffffffu : 0xffffffu;
    // Fills in a row with the same colour or tile go in one request.
    std::vector<xcb_rectangle_t>& rects = running.rects;
    const auto flush = [&] {
        if (!rects.empty()) xcb_poly_fill_rectangle(c, steps.window, running.gc, static_cast<uint32_t>(rects.size()), rects.data());
        rects.clear();
    };
    for (const ServerFill& fill : steps.steps[running.drawn % steps.steps.size()]) {
        const auto& last = running.lastFill;
        if (fill.tile < 0) {
            if (!last || last->tile >= 0 || last->pixel != fill.pixel) {
                flush();
                const uint32_t values[] = {fill.pixel & planes, XCB_FILL_STYLE_SOLID};
                xcb_change_gc(c, running.gc, XCB_GC_FOREGROUND | XCB_GC_FILL_STYLE, values);
            }
        } else if (!last || last->tile != fill.tile || last->tileX != fill.tileX || last->tileY != fill.tileY) {
            flush();
            const uint32_t values[] = {XCB_FILL_STYLE_TILED, running.tiles[static_cast<std::size_t>(fill.tile)],
                                       static_cast<uint32_t>(fill.tileX), static_cast<uint32_t>(fill.tileY)};
            xcb_change_gc(c, running.gc,
                          XCB_GC_FILL_STYLE | XCB_GC_TILE | XCB_GC_TILE_STIPPLE_ORIGIN_X | XCB_GC_TILE_STIPPLE_ORIGIN_Y, values);
        }
        running.lastFill = fill;
        rects.push_back({fill.x, fill.y, fill.width, fill.height});
    }
    flush();
    ++running.drawn;
}

void OverlayTicker::release(Running& running) {
    if (!running.connection || running.connection != pipeline_->connectionsOpened()) return;
    xcb_connection_t* c = pipeline_->connection();
    if (!c) return;
    for (const uint32_t tile : running.tiles) xcb_free_pixmap(c, tile);
    xcb_free_gc(c, running.gc);
    running.connection = 0;
}

std::optional<uint64_t> OverlayTicker::startSteps(ServerSteps steps) {
    if (!valid(steps)) return std::nullopt;
    auto running = std::make_unique<Running>();
    running->due = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(steps.interval);
    running->steps = std::move(steps);
    std::lock_guard lock(mutex_);
    running->id = nextId_++;
    const uint64_t id = running->id;
    running_.push_back(std::move(running));
    wake();
    return id;
}

unsigned long OverlayTicker::stopSteps(uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(running_.begin(), running_.end(), [id](const auto& r) { return r->id == id; });
    if (it == running_.end()) return 0;
    const unsigned long drawn = (*it)->drawn;
    const bool sent = (*it)->connection != 0;
    release(**it);
    running_.erase(it);
    // One round trip: the steps' requests went out before its own, so the server has done them.
    if (xcb_connection_t* c = sent ? pipeline_->connection() : nullptr) std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return drawn;
}

unsigned long OverlayTicker::ticks() const {
    std::lock_guard lock(mutex_);
    return ticks_;
}

unsigned long OverlayTicker::frameReads() const {
    std::lock_guard lock(mutex_);
    return frameReads_;
}

unsigned long OverlayTicker::stepsDrawn(uint64_t id) const {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(running_.begin(), running_.end(), [id](const auto& r) { return r->id == id; });
    return it == running_.end() ? 0 : (*it)->drawn;
}

std::shared_ptr<OverlayTicker::Watch> OverlayTicker::watchPointer(std::function<void(Pointer)> changed) {
    // The handle keeps the ticker running.
    std::shared_ptr<Watch> watch(new Watch(shared_from_this(), std::move(changed)));
    {
        std::lock_guard lock(mutex_);
        watch_ = watch.get();
        changed_ = watch->changed_;
        lastPosted_.reset();
    }
    wake();
    return watch;
}

void OverlayTicker::endWatch(const Watch* watch) {
    std::lock_guard lock(mutex_);
    if (watch_ != watch) return;
    watch_ = nullptr;
    changed_.reset();
    lastPosted_.reset();
}

void OverlayTicker::refreshWatch(const Watch* watch) {
    std::lock_guard lock(mutex_);
    if (watch_ == watch) lastPosted_.reset();
}

void OverlayTicker::Watch::refresh() {
    ticker_->refreshWatch(this);
}

OverlayTicker::Watch::~Watch() {
    ticker_->endWatch(this);
}

}  // namespace Platform::Kit
