#include "DravelDisplayStream.h"

#include "QVFrameDiffer.h"

#include "QVCaptureScreen.h"

#include <Platform/Base/Thread.h>

namespace {

// The generation the last destroyed engine reached; 0 until one was destroyed.
std::atomic<uint64_t> gDravelv3Generation{0};

}  // namespace

DravelDisplayStream::DravelDisplayStream(uint64_t width, uint64_t height, std::shared_ptr<Platform::Clock> clock)
    : clock_(clock ? std::move(clock) : Platform::Clock::shared()),
      agreedWidth_(width),
      agreedHeight_(height),
      numTilesX_(QVCaptureTileGrid(width, height).tilesX),
      numTilesY_(QVCaptureTileGrid(width, height).tilesY),
      generation_(gDravelv3Generation.load() == 0 ? 1 : gDravelv3Generation.load()),
      lastSubmit_(clock_->now()),
      profiler_(std::make_unique<PerformanceProfiler>(QVCaptureTracePath(),
                                                      std::initializer_list<std::string_view>{"diff", "copy", "comp", "totl"})) {
    Platform::ClockListener::add(this);
}

DravelDisplayStream::~DravelDisplayStream() {
    paused_ = false;
    DravelDisplayStream::stop();
    while (inFlight_.load(std::memory_order_acquire) != 0) std::this_thread::sleep_for(kTickInterval);
    Platform::ClockListener::remove(this);
    {
        std::lock_guard lock(statsMutex_);
        profiler_->flushTrace();
    }
    std::lock_guard lock(submitMutex_);
    gDravelv3Generation = generation_;
}

void DravelDisplayStream::storeFrameInQueue(Codec::DravelFrame_t) {}

void DravelDisplayStream::start() {
    std::lock_guard lock(tickMutex_);
    if (running_) return;
    stopping_ = false;
    running_ = true;
    tickThread_ = std::thread([this] { frameTickLoop(); });
}

void DravelDisplayStream::stop() {
    std::thread thread;
    {
        std::lock_guard lock(tickMutex_);
        if (stopping_) return;
        paused_ = false;
        if (running_) {
            stopping_ = true;
            running_ = false;
        }
        thread = std::move(tickThread_);
        tickWake_.notify_all();
    }
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

void DravelDisplayStream::pause() {
    paused_ = true;
}

void DravelDisplayStream::resume() {
    std::lock_guard lock(tickMutex_);
    paused_ = false;
    tickWake_.notify_all();
}

void DravelDisplayStream::clockDidChange() {
    std::lock_guard lock(tickMutex_);
    tickWake_.notify_all();
}

bool DravelDisplayStream::waitFor(std::chrono::nanoseconds interval) {
    std::unique_lock lock(tickMutex_);
    if (stopping_) return false;
    clock_->wait(tickWake_, lock, clock_->deadlineAfter(interval));
    return !stopping_;
}

void DravelDisplayStream::frameTickLoop() {
    Platform::setCurrentThreadName("DravelDisplayStream.tick");
    while (running_.load(std::memory_order_acquire) && !stopping_.load(std::memory_order_acquire)) {
        const auto tickTime = clock_->now();
        frameTimerTick();
        if (!waitForNextTick(tickTime)) break;
    }
}

bool DravelDisplayStream::waitForNextTick(Platform::Clock::TimePoint tickTime) {
    Platform::Clock::TimePoint lastSubmit;
    {
        std::lock_guard lock(submitMutex_);
        lastSubmit = lastSubmit_;
    }
    std::unique_lock lock(tickMutex_);
    if (stopping_) return false;
    // Ticks are at least 500 us apart. A waiting frame (held back by a busy compressor) is retried
    // every tick; otherwise nothing can happen before the next empty frame is due or a frame
    // arrives (putFrame wakes the thread), so a still screen costs a wake-up per empty frame
    // rather than one per tick. Deadlines are taken from the tick's own time, so a clock that
    // moved on meanwhile is caught up with at once.
    auto deadline = tickTime + kTickInterval;
    const auto emptyFrameDue = lastSubmit + kEmptyFrameInterval + kTickInterval;
    if (ring_.empty() && !framePending() && emptyFrameDue > deadline) deadline = emptyFrameDue;
    clock_->wait(tickWake_, lock, deadline);
    return !stopping_;
}

void DravelDisplayStream::frameTimerTick() {
    if ((!ring_.empty() || framePending()) && inFlight_.load(std::memory_order_acquire) <= kMaxInFlight) {
        // The frame task runs here and the tick waits for it: one frame at a time, in order.
        inFlight_.fetch_add(1, std::memory_order_acq_rel);
        processFrame();
        inFlight_.fetch_sub(1, std::memory_order_acq_rel);
    }
    const auto [generation, elapsed] = getFrameTock();
    (void)generation;
    if (elapsed > double(kEmptyFrameInterval.count()) && ring_.empty() && !framePending()) submitEmptyFrame();
}

std::pair<uint64_t, double> DravelDisplayStream::getFrameTock() {
    std::lock_guard lock(submitMutex_);
    const std::chrono::duration<double, std::milli> elapsed = clock_->now() - lastSubmit_;
    return {generation_, elapsed.count()};
}

uint64_t DravelDisplayStream::generation() const {
    std::lock_guard lock(submitMutex_);
    return generation_;
}

void DravelDisplayStream::printDiffResults(const uint32_t* results, std::FILE* out) const {
    const std::string text = "DravelDisplayStream::printDiffResults(): frame number: " + std::to_string(generation()) +
                             "\n" + QVDiffResultsText(results, numTilesX_, numTilesY_, "\n\n") + "\n\n";
    std::fputs(text.c_str(), out);
    std::fflush(out);
}

Codec::DravelFrame_t DravelDisplayStream::takeNewestFrame() {
    return ring_.takeNewest();
}

void DravelDisplayStream::wakeTick() {
    // Taking the lock orders this wake-up after the tick thread's look at the ring.
    std::lock_guard lock(tickMutex_);
    tickWake_.notify_all();
}

void DravelDisplayStream::putFrame(Codec::DravelFrame_t frame) {
    // A dropped oldest frame releases its pixels as it goes out of scope here.
    ring_.put(std::move(frame));
    wakeTick();
}

void DravelDisplayStream::putNewestFrame(Codec::DravelFrame_t frame) {
    // Only the newest is ever processed (its difference holds the changes of the ones before).
    // Putting it and letting the older ones go is one step of the ring: a take in between could
    // otherwise get an older frame while the trim removes this one.
    ring_.putNewest(std::move(frame));
    wakeTick();
}

void DravelDisplayStream::noteHandedOver(Platform::Clock::TimePoint stored) {
    const int64_t waited = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->now() - stored).count();
    int64_t longest = longestWaitNs_.load(std::memory_order_relaxed);
    while (waited > longest && !longestWaitNs_.compare_exchange_weak(longest, waited, std::memory_order_relaxed)) {
    }
}

double DravelDisplayStream::takeLongestWaitMilliseconds() {
    return double(longestWaitNs_.exchange(0, std::memory_order_relaxed)) / 1e6;
}

void DravelDisplayStream::recordPhase(Phase phase, std::chrono::nanoseconds duration) {
    static constexpr std::array<std::string_view, 4> kNames{"diff", "copy", "comp", "totl"};
    const double ms = std::chrono::duration<double, std::milli>(duration).count();
    std::lock_guard lock(statsMutex_);
    averages_[phase] = (averages_[phase] + ms) * 0.5;
    profiler_->trace(kNames[phase], float(ms));
}

double DravelDisplayStream::averageMilliseconds(Phase phase) const {
    std::lock_guard lock(statsMutex_);
    return averages_[phase];
}
