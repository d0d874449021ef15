#pragma once
// A thread with an X connection of its own for the overlays' periodic work while they show. It
// wakes once a tick and sends, in one write, the due step of each animation handed to it (fills
// recorded beforehand, drawn by the X server) and a pointer query whose answer the next tick
// takes (see PointerPipeline). The main loop hears only of a pointer that changed, so a still
// pointer and a running march cost the main thread nothing. It touches no Qt object and talks
// only to the X server and the main loop.
//
// Made, held and dropped on the main thread; the thread runs while anyone holds the ticker, and
// sleeps without ticking while it has nothing to do. Waits are in real time: the thread paces
// the X server, not the model's clock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Platform::Kit {

class PointerPipeline;

// One fill of a recorded step, in the window's device pixels (y down): a plain pixel value, or
// a tile repeated from (tileX, tileY).
struct ServerFill {
    int16_t x = 0, y = 0;
    uint16_t width = 0, height = 0;
    uint32_t pixel = 0;  // premultiplied ARGB, for a plain fill
    int tile = -1;       // index into ServerSteps::tiles, or -1
    int16_t tileX = 0, tileY = 0;
};

// An animation that repeats: each step's fills in order, drawn in turn, round and round.
struct ServerSteps {
    uint32_t window = 0;
    uint8_t depth = 24;  // the window's: 24 or 32
    struct Tile {
        uint16_t width = 0, height = 0;
        std::vector<uint32_t> pixels;  // premultiplied ARGB rows
    };
    std::vector<Tile> tiles;
    std::vector<std::vector<ServerFill>> steps;
    std::chrono::nanoseconds interval{0};
};

// Leaves out of every step the pixels that all the steps drawing them give the same colour: the
// window shows that colour already, and a march's steps redraw what lies over its lines (the
// knobs) otherwise. Steps past maxTrimmedPixels are kept whole.
void leaveOutUnchangingPixels(ServerSteps& steps);
inline constexpr std::size_t maxTrimmedPixels = std::size_t{1} << 20;

class OverlayTicker : public std::enable_shared_from_this<OverlayTicker> {
public:
    static constexpr std::chrono::nanoseconds defaultTick = std::chrono::nanoseconds(1'000'000'000 / 30);
    // Bounds of what a recording may hold: a step's fills, the steps, a tile's side.
    static constexpr std::size_t maxFillsPerStep = 4096;
    static constexpr std::size_t maxSteps = 64;
    static constexpr int maxTileSide = 256;

    // The running ticker, or a new one on the application's display; null unless Qt runs on xcb.
    static std::shared_ptr<OverlayTicker> shared();
    // The running one only: null when none runs.
    static std::shared_ptr<OverlayTicker> running();
    // displayName: the X display ($DISPLAY when empty). Made with make_shared (watches hold it).
    explicit OverlayTicker(std::string displayName, std::chrono::nanoseconds tick = defaultTick);
    ~OverlayTicker();
    OverlayTicker(const OverlayTicker&) = delete;
    OverlayTicker& operator=(const OverlayTicker&) = delete;

    struct Pointer {
        int rootX = 0, rootY = 0;  // root-window pixels, y down
        uint32_t buttons = 0;      // bit n-1: button n
        bool operator==(const Pointer&) const = default;
    };
    // Posts changed to the main loop after each tick whose reading differs from the last one
    // posted, the first reading included, while the handle lives. One watch at a time: a new one
    // replaces the last.
    class Watch;
    std::shared_ptr<Watch> watchPointer(std::function<void(Pointer)> changed);

    // While a hold lives and no steps run, the watch's ticks ride on the main loop's frames: an
    // animation calls readPointerWithFrame() once a frame, and the thread no longer wakes for
    // the pointer. The reads then reach the X server with the frames' drawing instead of waking
    // it (and this thread) on their own. Main thread.
    class FrameHold;
    std::shared_ptr<FrameHold> holdForFrames();
    // The watch's tick, when one is due within a quarter tick, read and posted as the thread
    // does. Nothing without a hold or a watch, or while steps run (the thread ticks then).
    void readPointerWithFrame();

    // Draws steps one every interval, on the tick nearest each due date, the first one interval
    // from now. Null when the recording is out of bounds.
    std::optional<uint64_t> startSteps(ServerSteps steps);
    // Stops them and returns how many steps were drawn; when it returns, the server has carried
    // out everything they sent.
    unsigned long stopSteps(uint64_t id);

    // The thread's ticks, the frames' pointer reads and steps drawn so far (tests).
    unsigned long ticks() const;
    unsigned long frameReads() const;
    unsigned long stepsDrawn(uint64_t id) const;

private:
    struct Running;
    void run();
    void tick(std::chrono::steady_clock::time_point now, std::optional<Pointer>& changed);
    void draw(Running& running);
    void release(Running& running);
    void endWatch(const Watch* watch);
    void refreshWatch(const Watch* watch);
    void releaseHold();
    // Whether the thread reads the pointer on its own ticks; the lock is held.
    bool threadReadsPointer() const;
    // The watch's reading when it differs from the last one posted; the lock is held.
    std::optional<Pointer> readWatch(std::chrono::steady_clock::time_point now);

    const std::chrono::nanoseconds tick_;
    void wake();

    mutable std::mutex mutex_;
    // Written to wake the thread: a condition variable would cost a second system call a tick
    // (the mutex it hands back is marked contended, so unlocking it wakes no one, loudly).
    int wakeFd_ = -1;
    bool stopping_ = false;
    std::unique_ptr<PointerPipeline> pipeline_;  // its connection carries the steps too
    std::vector<std::unique_ptr<Running>> running_;
    uint64_t nextId_ = 1;
    const Watch* watch_ = nullptr;
    std::weak_ptr<const std::function<void(Pointer)>> changed_;  // the watch's
    std::optional<Pointer> lastPosted_;
    unsigned frameHolds_ = 0;
    // When the next tick is due: the thread's, or the frames' while they read the pointer.
    std::chrono::steady_clock::time_point next_{};
    unsigned long ticks_ = 0;
    unsigned long frameReads_ = 0;
    std::thread thread_;
};

class OverlayTicker::Watch {
public:
    ~Watch();
    // The next reading is posted even if it did not change.
    void refresh();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    friend class OverlayTicker;
    Watch(std::shared_ptr<OverlayTicker> ticker, std::function<void(Pointer)> changed)
        : ticker_(std::move(ticker)), changed_(std::make_shared<const std::function<void(Pointer)>>(std::move(changed))) {}
    std::shared_ptr<OverlayTicker> ticker_;
    std::shared_ptr<const std::function<void(Pointer)>> changed_;  // called on the main thread only
};

class OverlayTicker::FrameHold {
public:
    ~FrameHold() { ticker_->releaseHold(); }
    // The held ticker's readPointerWithFrame().
    void readPointer() { ticker_->readPointerWithFrame(); }
    FrameHold(const FrameHold&) = delete;
    FrameHold& operator=(const FrameHold&) = delete;

private:
    friend class OverlayTicker;
    explicit FrameHold(std::shared_ptr<OverlayTicker> ticker) : ticker_(std::move(ticker)) {}
    std::shared_ptr<OverlayTicker> ticker_;
};

}  // namespace Platform::Kit
