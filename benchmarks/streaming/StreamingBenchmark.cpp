// The screen stream end to end on a private Xvfb: a painter puts each step of a scene on the
// screen (MIT-SHM); the display stream captures and diffs it into the codec's frame; the
// compressor and the meter send tiles over a loopback datagram lane; an in-process client decodes
// them. Every step stamps a 16-bit counter, as black and white cells, into a small marker in the
// bottom-right tile (the last the raster scheduler plans), so a decoded frame tells which step it
// shows even at the codec's coarsest quality.
//
// Scenes: scrolling text (the whole screen moves), a 640 x 360 video-like region, and a small
// 60 Hz damage (a clock-sized patch). Rates: the highest manual rate, and the Kalman-filter rate
// control (the default mode) from the network's starting rate. Baselines in the same run: each
// captured frame compressed whole with TurboJPEG at the quality giving the codec's PSNR for the
// scene at the top rate, sent over the same lane and decompressed by the same client; and the
// default mode's anchor, the same at the quality giving the default mode's PSNR and held to the
// bytes per second the default mode received (frames that do not fit are left out). Neither
// capture draws the cursor in (the program's does, for a user): the PSNR of both is taken
// against a truth without it.
//
// ScrollAtTopRate codes two scroll frames whole at each quality state and with TurboJPEG at 30 dB,
// and gives the frame rate the rate control's maximum carries at each (no X server needed).
//
// The measured window is the third to the sixth second. Counters: latency_p50_ms /
// latency_p99_ms (step put -> first decoded frame showing it), fps
// (distinct steps shown per second), bytes_per_s (received), psnr_db (decoded against the step
// shown), offered_fps (steps put per second), codec_busy (share of the time the compressor had a
// frame), consumer_busy (the meter thread's CPU time over the wall time), lost_tiles (reported
// lost by the client), tablet_drops (datagrams the kernel dropped because the client's receive
// buffer was full), jpeg_quality (baseline), climb_8MBps_s / climb_50MBps_s and
// peak_metered_bytes_per_s (Kalman cases: seconds from the start until the metered rate first
// reached 8 / 50 MB/s, and the highest it reached), codec_cpu_cores (CPU time of the compressor's
// threads over the wall time: busy without it is waiting for room in the output queue),
// first_tile_s (when the meter sent the stream's first tile, from the start); each stage's queue
// from the stream's first second (after its first tile) to the window's end, deepest and 99th
// percentile:
// ring_frames_* (captured frames waiting for the compressor), ring_wait_ms_* (how long the
// frames handed to the codec waited from capture, one sample a frame), out_queue_ms_* (encoded tiles
// waiting for the meter, in milliseconds of the metered rate), meter_queue_ms_* (what the meter
// took and has not sent, and its overdraft, likewise); where a captured
// frame's time goes before the codec has it: submitted_fps (frames handed to the compressor per
// second), ring_frames (captured frames waiting for it, on average), diff_ms (the difference
// against the frame before), copy_ms (the changed area kept as the next frame's reference and
// read back for the paste) and paste_ms (the hand-over: the paste into the codec's frame), each a
// recent average sampled over the window. With QV_STREAMING_SERIES_DIR set, each codec case
// leaves <height>_<scene>_<mode>.csv there: per 100 ms from the start, the metered rate, each
// queue's depth, the worst latency shown and the PSNR sampled (chart.py beside this file draws it).
#include "StreamingRig.h"

#include <CorvexKit/QVMessageInfo.h>
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVWriteData.h>
#include <DravelCodec/Compressor.h>
#include <DravelCodec/QVTileCoder.h>
#include <DravelGPU/DravelDisplayStreamLinux.h>
#include <DravelGPU/QVDisplayStream.h>
#include <Platform/Base/SerialQueue.h>
#include <Platform/Display/X11DisplayBackend.h>
#include <Platform/Display/X11DisplayStream.h>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>
// After the benchmark header: Xlib's macros would break other headers.
#include <Platform/Display/XvfbScreens.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using streaming::Clock;

constexpr auto kRunLength = 4s;
// The measured window starts with the third second: the default mode's start (its climb from
// the network's starting rate) is judged by the climb counters and the series, not the window.
constexpr auto kWarmUp = 2s;
// Queue depths count once the stream's first second has passed (from its first tile sent).
constexpr auto kQueueSettle = 1s;
// The Kalman cases' climb: how long after the stream starts the metered rate first reaches each
// of kClimbRates (climb_8MBps_s, climb_50MBps_s; -1 when not within kClimbWindow).
constexpr double kClimbRates[] = {8e6, 50e6};
constexpr auto kClimbWindow = 12s;
// The series (QV_STREAMING_SERIES_DIR): one row per bin.
constexpr auto kSeriesBin = 100ms;
constexpr auto kStepInterval = std::chrono::microseconds(16'667);
constexpr int kMarker = 32;           // marker square, pixels: 4 x 4 cells of 8 x 8, one bit each
constexpr int kScrollPixels = 18;     // one text line per step
constexpr int kMarkerCell = 8;
constexpr uint32_t kMarkerSteps = 1u << 16;

enum class Scene { scroll, video, damage };
const char* sceneName(Scene s) { return s == Scene::scroll ? "scroll" : s == Scene::video ? "video" : "damage"; }

// ---- Scenes: step k of a scene is a pure function of k, so the truth can be drawn again. ----

struct Rect {
    int x, y, w, h;
};

class SceneRenderer {
public:
    SceneRenderer(Scene scene, int width, int height) : scene_(scene), w_(width), h_(height) {
        std::mt19937 random(7);
        // A page of text: dark glyph boxes on white, lines of 18 pixels, words and ragged ends.
        page_.assign(size_t(w_) * size_t(h_) * 2, 0xFFFFFFFFu);
        for (int line = 0; line * kScrollPixels + 14 < h_ * 2; ++line) {
            int x = 24;
            const int end = w_ - 24 - int(random() % 400);
            while (x < end) {
                const int word = 2 + int(random() % 9);
                for (int c = 0; c < word && x < end; ++c, x += 8) {
                    const int gh = 8 + int(random() % 5), gw = 5 + int(random() % 2);
                    const int top = line * kScrollPixels + 14 - gh;
                    for (int y = top; y < top + gh; ++y)
                        for (int xx = x; xx < x + gw; ++xx)
                            if ((random() & 3) != 0) page_[size_t(y) * w_ + xx] = 0xFF202020u;
                }
                x += 8;
            }
        }
    }

    // Where step k differs from step k - 1 (the marker tile included).
    std::vector<Rect> changed() const {
        switch (scene_) {
            case Scene::scroll: return {{0, 0, w_, h_}};
            case Scene::video: return {videoRect(), markerRect()};
            case Scene::damage: return {{w_ - 200, 16, 128, 32}, markerRect()};
        }
        return {};
    }

    // Draws step k into pixels (BGRX, width * 4 bytes a row): whole, or, when pixels hold step
    // k - 1 already, only where it changed.
    void render(uint32_t k, uint32_t* pixels, bool overPrevious = false) const {
        for (int y = 0; y < h_ && !(overPrevious && scene_ != Scene::scroll); ++y) {
            uint32_t* row = pixels + size_t(y) * w_;
            if (scene_ == Scene::scroll) {
                const int source = (y + int(k % uint32_t(h_ / kScrollPixels)) * kScrollPixels) % (h_ * 2);
                std::memcpy(row, &page_[size_t(source) * w_], size_t(w_) * 4);
            } else {
                for (int x = 0; x < w_; ++x) row[x] = desktop(x, y);
            }
        }
        if (scene_ == Scene::video) {
            const Rect r = videoRect();
            const float t = float(k) * 0.05f;
            for (int y = r.y; y < r.y + r.h; ++y)
                for (int x = r.x; x < r.x + r.w; ++x) {
                    const float u = float(x - r.x) / float(r.w), v = float(y - r.y) / float(r.h);
                    const uint32_t n = (uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ k * 83492791u) >> 28;
                    const auto c = [&](float phase) {
                        return uint32_t(std::clamp(127.f + 100.f * std::sin(6.f * u + 4.f * v + t + phase), 0.f, 255.f));
                    };
                    pixels[size_t(y) * w_ + x] = 0xFF000000u | (c(0) + n) << 16 | (c(2) + n) << 8 | (c(4) + n);
                }
        } else if (scene_ == Scene::damage) {
            // A clock: seven-segment-like digits of the step number.
            for (int y = 16; y < 48; ++y)
                for (int x = w_ - 200; x < w_ - 72; ++x) {
                    const int digit = (x - (w_ - 200)) / 16;
                    const uint32_t value = (k / uint32_t(std::pow(10, 7 - digit))) % 10;
                    const bool on = ((x % 16) < 12) && (((y - 16) / 4 + int(value)) % 3 == 0);
                    pixels[size_t(y) * w_ + x] = on ? 0xFF10E010u : 0xFF101010u;
                }
        }
        // Black and white cells on the codec's 8 x 8 blocks: a coarse quality blurs colours far
        // more than it can turn white into black.
        const Rect m = markerRect();
        const uint32_t id = k % kMarkerSteps;
        for (int y = m.y; y < m.y + m.h; ++y)
            for (int x = m.x; x < m.x + m.w; ++x) {
                const int bit = ((y - m.y) / kMarkerCell) * (kMarker / kMarkerCell) + (x - m.x) / kMarkerCell;
                pixels[size_t(y) * w_ + x] = (id >> bit) & 1 ? 0xFFFFFFFFu : 0xFF000000u;
            }
    }

    // The step shown by a BGRA picture, modulo kMarkerSteps: each cell's green level, averaged
    // over its middle 4 x 4 pixels.
    uint32_t markerOf(const uint8_t* bgra) const {
        const Rect m = markerRect();
        uint32_t id = 0;
        for (int bit = 0; bit < 16; ++bit) {
            const int x0 = m.x + (bit % 4) * kMarkerCell + 2, y0 = m.y + (bit / 4) * kMarkerCell + 2;
            uint32_t sum = 0;
            for (int y = y0; y < y0 + 4; ++y)
                for (int x = x0; x < x0 + 4; ++x) sum += bgra[(size_t(y) * w_ + size_t(x)) * 4 + 1];
            if (sum > 16 * 128) id |= 1u << bit;
        }
        return id;
    }

    int width() const { return w_; }
    int height() const { return h_; }

private:
    Rect videoRect() const { return {(w_ - 640) / 2, (h_ - 360) / 2, 640, 360}; }
    // Inside the bottom-right tile, which is whole or partial depending on the height.
    Rect markerRect() const { return {(w_ / 64 - 1) * 64 + 8, ((h_ - 1) / 64) * 64 + 8, kMarker, std::min(kMarker, h_ - ((h_ - 1) / 64) * 64 - 8)}; }
    static uint32_t desktop(int x, int y) {
        const uint32_t g = 60 + uint32_t((x + y) / 64) % 40;
        return 0xFF000000u | g << 16 | (g + 20) << 8 | (g + 40);
    }

    const Scene scene_;
    const int w_, h_;
    std::vector<uint32_t> page_;
};

double psnr(const uint32_t* truth, const uint8_t* bgra, int w, int h) {
    double sum = 0;
    const size_t n = size_t(w) * size_t(h);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t t = truth[i];
        for (int c = 0; c < 3; ++c) {
            const double d = double((t >> (8 * c)) & 0xFF) - double(bgra[i * 4 + c]);
            sum += d * d;
        }
    }
    const double mse = sum / double(n * 3);
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// ---- The X server of each size, kept for the whole run. ----

using Screen = Platform::Testing::XvfbScreen;

Screen* screenFor(int height) { return Platform::Testing::xvfbScreenFor(height); }

// ---- Measurement shared by both sides. ----

// Put times of each step and what the client saw. The decode thread only matches the marker
// and, every 250 ms, copies the picture into one buffer allocated (and touched) up front; the
// PSNR of that copy is worked out on a thread of its own, at idle priority, so neither the
// receive path nor the painter nor the sender waits for it. A sample that comes while the last is still being measured is skipped.
class Tally {
public:
    explicit Tally(const SceneRenderer& scene)
        : scene_(scene),
          sample_(size_t(scene.width()) * scene.height() * 4, 0),
          truth_(size_t(scene.width()) * scene.height()),
          measurer_([this] { measureSamples(); }) {}
    ~Tally() {
        {
            std::lock_guard lock(sampleMutex_);
            quit_ = true;
        }
        sampleReady_.notify_all();
        measurer_.join();
    }

    void put(uint32_t k, Clock::time_point at) {
        std::lock_guard lock(mutex_);
        puts_[k % kMarkerSteps] = {k, at};
    }

    // A decoded picture (receive thread): what the tablet shows against the step its marker
    // names, so tiles not yet refreshed count too.
    void shown(const uint8_t* bgra, Clock::time_point at) {
        const uint32_t id = scene_.markerOf(bgra);
        uint32_t k;
        bool measuring;
        {
            std::lock_guard lock(mutex_);
            const auto it = puts_.find(id);
            if (it == puts_.end()) return;
            k = it->second.first;
            if (seen_ && k <= lastShown_) return;
            seen_ = true;
            lastShown_ = k;
            const double latency = std::chrono::duration<double, std::milli>(at - it->second.second).count();
            latencySeries_.emplace_back(at, latency);
            measuring = measuring_;
            if (measuring) {
                ++shownSteps_;
                latencies_.push_back(latency);
            }
            if (at - lastSample_ < 250ms) return;
        }
        {
            std::lock_guard lock(sampleMutex_);
            if (sampleWaiting_) return;
            std::memcpy(sample_.data(), bgra, sample_.size());
            sampleStep_ = k;
            sampleAt_ = at;
            sampleInWindow_ = measuring;
            sampleWaiting_ = true;
        }
        sampleReady_.notify_one();
        std::lock_guard lock(mutex_);
        lastSample_ = at;
    }

    void startMeasuring() {
        std::lock_guard lock(mutex_);
        measuring_ = true;
    }
    void stopMeasuring() {
        std::lock_guard lock(mutex_);
        measuring_ = false;
    }

    void report(benchmark::State& state, double seconds, uint64_t bytes, uint64_t puts) {
        std::lock_guard lock(mutex_);
        std::vector<double> l = latencies_;
        std::sort(l.begin(), l.end());
        const auto pct = [&](double p) { return l.empty() ? NAN : l[std::min(l.size() - 1, size_t(p * double(l.size())))]; };
        state.counters["latency_p50_ms"] = pct(0.50);
        state.counters["latency_p99_ms"] = pct(0.99);
        state.counters["fps"] = double(shownSteps_) / seconds;
        state.counters["offered_fps"] = double(puts) / seconds;
        state.counters["bytes_per_s"] = double(bytes) / seconds;
        state.counters["psnr_db"] = meanPsnr();
    }

    // Latency of each step shown (when shown, milliseconds) and PSNR of each sample (when shown,
    // dB), from the start; once the sample in hand (if any) is measured.
    std::vector<std::pair<Clock::time_point, double>> latencySeries() {
        std::lock_guard lock(mutex_);
        return latencySeries_;
    }
    std::vector<std::pair<Clock::time_point, double>> psnrSeries() {
        std::unique_lock lock(sampleMutex_);
        sampleDone_.wait(lock, [this] { return !sampleWaiting_; });
        return psnrSeries_;
    }

    // The mean over the samples of the measured window so far, once the one in hand (if any) is done.
    double meanPsnr() {
        std::unique_lock lock(sampleMutex_);
        sampleDone_.wait(lock, [this] { return !sampleWaiting_; });
        return psnrCount_ == 0 ? NAN : psnrSum_ / double(psnrCount_);
    }

private:
    void measureSamples() {
        // Measuring is not part of the stream: it takes only the time the stream leaves over.
        const sched_param idle{0};
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
        std::unique_lock lock(sampleMutex_);
        while (true) {
            sampleReady_.wait(lock, [this] { return quit_ || sampleWaiting_; });
            if (quit_) return;
            const uint32_t k = sampleStep_;
            const auto at = sampleAt_;
            const bool inWindow = sampleInWindow_;
            lock.unlock();
            // sample_ is not written while sampleWaiting_ is set.
            scene_.render(k, truth_.data());
            const double value = psnr(truth_.data(), sample_.data(), scene_.width(), scene_.height());
            lock.lock();
            psnrSeries_.emplace_back(at, value);
            if (inWindow) {
                psnrSum_ += value;
                ++psnrCount_;
            }
            sampleWaiting_ = false;
            sampleDone_.notify_all();
        }
    }

    const SceneRenderer& scene_;
    std::mutex mutex_;
    std::map<uint32_t, std::pair<uint32_t, Clock::time_point>> puts_;
    bool measuring_ = false;
    bool seen_ = false;
    uint32_t lastShown_ = 0;
    uint64_t shownSteps_ = 0;
    std::vector<double> latencies_;
    std::vector<std::pair<Clock::time_point, double>> latencySeries_;
    Clock::time_point lastSample_{};

    std::mutex sampleMutex_;
    std::condition_variable sampleReady_, sampleDone_;
    std::vector<uint8_t> sample_;   // the picture being measured
    std::vector<uint32_t> truth_;   // the measuring thread's own
    uint32_t sampleStep_ = 0;
    Clock::time_point sampleAt_{};
    bool sampleInWindow_ = false;
    std::vector<std::pair<Clock::time_point, double>> psnrSeries_;
    bool sampleWaiting_ = false;
    bool quit_ = false;
    double psnrSum_ = 0;
    uint64_t psnrCount_ = 0;
    std::thread measurer_;
};

// Puts steps on the screen every 16.7 ms (or as fast as the server takes them) until stopped.
// Steps are drawn straight into a shared-memory image and put with MIT-SHM when the server
// offers it (plain XPutImage otherwise); XSync returns once the server has the picture, and that
// moment is the step's put time. The next step is drawn only after it, so the server never reads
// a half-drawn image.
class Painter {
public:
    Painter(Screen& screen, const SceneRenderer& scene, Tally& tally) : screen_(screen), scene_(scene), tally_(tally) {
        ::Display* dpy = screen.painter;
        Visual* visual = DefaultVisual(dpy, DefaultScreen(dpy));
        const size_t bytes = size_t(screen.width) * screen.height * 4;
        if (XShmQueryExtension(dpy)) {
            image_ = XShmCreateImage(dpy, visual, 24, ZPixmap, nullptr, &shm_, unsigned(screen.width),
                                     unsigned(screen.height));
            if (image_ && size_t(image_->bytes_per_line) * image_->height == bytes) {
                shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
                if (shm_.shmid >= 0) {
                    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
                    shm_.readOnly = True;
                    if (shm_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(dpy, &shm_)) {
                        XSync(dpy, False);
                        shared_ = true;
                    }
                    shmctl(shm_.shmid, IPC_RMID, nullptr);  // goes when both sides detach
                }
            }
            if (!shared_) releaseShm();
        }
        if (!shared_) {
            pixels_.resize(bytes / 4);
            image_ = XCreateImage(dpy, visual, 24, ZPixmap, 0, reinterpret_cast<char*>(pixels_.data()),
                                  unsigned(screen.width), unsigned(screen.height), 32, screen.width * 4);
        }
        scene_.render(0, pixels());
        putRects({{0, 0, screen.width, screen.height}});
        thread_ = std::thread([this] { run(); });
    }
    ~Painter() {
        stop_ = true;
        thread_.join();
        releaseShm();
    }
    uint64_t steps() const { return steps_.load(); }

private:
    uint32_t* pixels() { return reinterpret_cast<uint32_t*>(image_->data); }
    // Detaches the segment (from the server first) and lets the image go; the image keeps no
    // pixels of its own.
    void releaseShm() {
        if (shared_) {
            XShmDetach(screen_.painter, &shm_);
            XSync(screen_.painter, False);
            shared_ = false;
        }
        if (shm_.shmaddr && shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
        shm_.shmaddr = nullptr;
        if (image_) {
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
        }
    }
    void putRects(const std::vector<Rect>& rects) {
        ::Display* dpy = screen_.painter;
        GC gc = DefaultGC(dpy, DefaultScreen(dpy));
        for (const Rect& r : rects) {
            if (shared_)
                XShmPutImage(dpy, DefaultRootWindow(dpy), gc, image_, r.x, r.y, r.x, r.y, unsigned(r.w), unsigned(r.h),
                             False);
            else
                XPutImage(dpy, DefaultRootWindow(dpy), gc, image_, r.x, r.y, r.x, r.y, unsigned(r.w), unsigned(r.h));
        }
        XSync(dpy, False);
    }
    void run() {
        auto next = Clock::now();
        for (uint32_t k = 1; !stop_; ++k) {
            scene_.render(k, pixels(), true);
            putRects(scene_.changed());
            tally_.put(k, Clock::now());
            steps_.fetch_add(1);
            next += kStepInterval;
            const auto now = Clock::now();
            if (next > now) std::this_thread::sleep_for(next - now);
            else next = now;
        }
    }

    Screen& screen_;
    const SceneRenderer& scene_;
    Tally& tally_;
    XShmSegmentInfo shm_{};
    bool shared_ = false;
    std::vector<uint32_t> pixels_;  // without MIT-SHM
    XImage* image_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> steps_{0};
    std::thread thread_;
};

// The display stream's capture on the private server, without the cursor the program draws in
// for a user: the truth and the TurboJPEG baseline's capture have none, so both sides' PSNR is
// taken over the same pixels.
void useX11Capture(const Screen& screen) {
    const std::string name = screen.server->displayName();
    Platform::Display::DisplayStream::setFactory(
        [name](const Platform::Display::DisplayStreamConfig& config, std::shared_ptr<Platform::SerialQueue> queue,
               Platform::Display::DisplayStreamHandler handler, QVError* error) {
            Platform::Display::DisplayStreamConfig withoutCursor = config;
            withoutCursor.options.showCursor = false;
            return std::shared_ptr<Platform::Display::DisplayStream>(Platform::Display::X11DisplayStream::create(
                name, withoutCursor, std::move(queue), std::move(handler), error));
        });
}

// Runs the painter for the warm-up and the measured window and reports; window (when given) is
// told when the window starts (true) and ends (false).
void measure(benchmark::State& state, Screen& screen, const SceneRenderer& scene, Tally& tally,
             const std::function<uint64_t()>& receivedBytes, const std::function<void(bool)>& window = {}) {
    Painter painter(screen, scene, tally);
    std::this_thread::sleep_for(kWarmUp);
    tally.startMeasuring();
    if (window) window(true);
    const uint64_t bytes0 = receivedBytes(), steps0 = painter.steps();
    const auto start = Clock::now();
    std::this_thread::sleep_for(kRunLength);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const uint64_t bytes = receivedBytes() - bytes0, steps = painter.steps() - steps0;
    tally.stopMeasuring();
    if (window) window(false);
    tally.report(state, seconds, bytes, steps);
}

// PSNR of each scene and size as the codec streamed it at the top rate: the baseline's target.
std::map<std::pair<int, int>, double>& codecPsnr() {
    static std::map<std::pair<int, int>, double> values;
    return values;
}

bool tablesLoaded() {
    static const bool loaded = streaming::loadCodecTables(std::string(CODEC_RESOURCE_DIR) + "/qtables.json");
    return loaded;
}

// PSNR and received bytes per second of each scene and size as the codec streamed it in the
// default mode: the rate-limited baseline's targets.
struct StreamFigures {
    double psnr = NAN;
    double bytesPerSecond = NAN;
};
std::map<std::pair<int, int>, StreamFigures>& defaultModeFigures() {
    static std::map<std::pair<int, int>, StreamFigures> values;
    return values;
}

const char* modeName(streaming::RateMode mode) { return mode == streaming::RateMode::topManual ? "top-rate" : "kalman"; }

// What waits at each stage, sampled every millisecond: captured frames in the ring, the output
// queue and the meter (each in milliseconds of the metered rate).
struct QueueSample {
    Clock::time_point at;
    int64_t rate;
    double ringFrames, outputMs, meterMs;
    double ringWaitMs;  // the longest a frame handed to the codec since the sample before waited
};

// The deepest each stage got from `from` to `to`, and its 99th percentile (a frame in the ring
// for a moment is the normal hand-over; standing there is not).
void reportQueues(benchmark::State& state, const std::vector<QueueSample>& samples, Clock::time_point from,
                  Clock::time_point to) {
    std::vector<double> ring, output, meter, ringWait;
    for (const QueueSample& q : samples) {
        if (q.at < from || q.at > to) continue;
        ring.push_back(q.ringFrames);
        output.push_back(q.outputMs);
        meter.push_back(q.meterMs);
        // Only samples in which a frame reached the codec: about one a frame.
        if (q.ringWaitMs > 0) ringWait.push_back(q.ringWaitMs);
    }
    const auto put = [&](const char* name, std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        state.counters[std::string(name) + "_max"] = v.empty() ? NAN : v.back();
        state.counters[std::string(name) + "_p99"] = v.empty() ? NAN : v[std::min(v.size() - 1, size_t(0.99 * double(v.size())))];
    };
    put("ring_frames", ring);
    put("ring_wait_ms", ringWait);
    put("out_queue_ms", output);
    put("meter_queue_ms", meter);
}

// With QV_STREAMING_SERIES_DIR set, leaves <dir>/<name>.csv: per kSeriesBin from the start, the
// metered rate, the deepest of each queue, the worst latency of the steps shown and the PSNR of
// the samples taken in the bin (empty when none).
void writeSeries(const std::string& name, Clock::time_point start, Clock::time_point end,
                 const std::vector<QueueSample>& samples, Tally& tally) {
    const char* dir = std::getenv("QV_STREAMING_SERIES_DIR");
    if (!dir || !*dir) return;
    struct Bin {
        double rate = 0, ring = 0, output = 0, meter = 0, ringWait = 0, latency = NAN, psnrSum = 0;
        int psnrCount = 0;
    };
    std::vector<Bin> bins(size_t((end - start) / kSeriesBin) + 1);
    const auto binOf = [&](Clock::time_point at) -> Bin* {
        if (at < start || at > end) return nullptr;
        return &bins[std::min(bins.size() - 1, size_t((at - start) / kSeriesBin))];
    };
    for (const QueueSample& q : samples)
        if (Bin* b = binOf(q.at)) {
            b->rate = std::max(b->rate, double(q.rate));
            b->ring = std::max(b->ring, q.ringFrames);
            b->output = std::max(b->output, q.outputMs);
            b->meter = std::max(b->meter, q.meterMs);
            b->ringWait = std::max(b->ringWait, q.ringWaitMs);
        }
    for (const auto& [at, latency] : tally.latencySeries())
        if (Bin* b = binOf(at)) b->latency = std::isnan(b->latency) ? latency : std::max(b->latency, latency);
    for (const auto& [at, value] : tally.psnrSeries())
        if (Bin* b = binOf(at)) {
            b->psnrSum += value;
            ++b->psnrCount;
        }
    std::FILE* out = std::fopen((std::string(dir) + "/" + name + ".csv").c_str(), "w");
    if (!out) return;
    std::fprintf(out, "t_s,metered_bytes_per_s,ring_frames,out_queue_ms,meter_queue_ms,ring_wait_ms,latency_ms,psnr_db\n");
    const double bin = std::chrono::duration<double>(kSeriesBin).count();
    for (size_t i = 0; i < bins.size(); ++i) {
        const Bin& b = bins[i];
        std::fprintf(out, "%.1f,%.0f,%.0f,%.2f,%.2f,%.2f,", double(i) * bin, b.rate, b.ring, b.output, b.meter, b.ringWait);
        if (!std::isnan(b.latency)) std::fprintf(out, "%.1f", b.latency);
        std::fputc(',', out);
        if (b.psnrCount > 0) std::fprintf(out, "%.2f", b.psnrSum / b.psnrCount);
        std::fputc('\n', out);
    }
    std::fclose(out);
}

// ---- The codec's stream ----

void CodecStream(benchmark::State& state) {
    const int height = int(state.range(0));
    const auto scene = Scene(state.range(1));
    const auto mode = streaming::RateMode(state.range(2));
    Screen* screen = screenFor(height);
    if (!screen) return state.SkipWithError("no Xvfb");
    if (!tablesLoaded()) return state.SkipWithError("no codec tables");
    state.SetLabel(std::string(sceneName(scene)) + "/" + modeName(mode) + "/no-cursor");
    for (auto _ : state) {
        useX11Capture(*screen);
        const SceneRenderer renderer(scene, screen->width, screen->height);
        Tally tally(renderer);
        auto link = streaming::LinkPair::open();
        if (!link) return state.SkipWithError("no loopback lane");
        const QVDimension_t size = QVDimensionMake(uint64_t(screen->width), uint64_t(screen->height));
        {
            streaming::Sender sender(size, mode, link->server);
            streaming::Receiver receiver(size, link->client,
                                         [&](const uint8_t* pixels, Clock::time_point at) { tally.shown(pixels, at); });
            QVDisplayStream::displayStreamInitialization();
            auto stream = QVDisplayStream::create();
            stream->setCanUseDravelV3(true);
            stream->setComputeMode(1);
            stream->configureWithRequestedDisplaySizeOnScreenWithSourceRectDestColorGamutLoggerPath(
                QVDisplaySizeMake(size.width, size.height, 1),
                QVCaptureScreen{screen->display, Platform::makeRect(0, 0, double(size.width), double(size.height)), 1},
                Platform::makeRect(0, 0, double(size.width), double(size.height)), 0, {});
            stream->setFrame(sender.frame());
            stream->setCompressor(sender.compressor());
            stream->start();
            const auto started = Clock::now();
            // The compressor's busy share and the losses over the measured window only; the
            // metered rate's climb from the start; the queues from the first second on.
            std::atomic<bool> sampling{true}, counting{false};
            std::atomic<uint64_t> busySamples{0}, samples{0};
            const auto engine = stream->dravelDisplayStream();
            double ringSum = 0, diffSum = 0, copySum = 0, pasteSum = 0;  // the sampler's own
            std::vector<QueueSample> queueSamples;                        // the sampler's own
            uint64_t generation0 = 0;
            std::atomic<double> climbSeconds[std::size(kClimbRates)];
            for (auto& c : climbSeconds) c = -1;
            std::atomic<int64_t> peakRate{0};
            std::optional<Clock::time_point> firstTile;  // the sampler's own
            uint64_t lost0 = 0, drops0 = 0;
            double meterCpu0 = 0, codecCpu0 = 0;
            Clock::time_point window0;
            std::thread sampler([&] {
                while (sampling) {
                    const auto now = Clock::now();
                    const int64_t rate = sender.bytesPerSecond();
                    if (!firstTile && sender.sentTiles() > 0) firstTile = now;
                    if (counting) {
                        busySamples += sender.compressor()->busy() ? 1 : 0;
                        ++samples;
                        if (engine) {
                            ringSum += double(engine->framesWaiting());
                            diffSum += engine->averageMilliseconds(DravelDisplayStream::kDiff);
                            copySum += engine->averageMilliseconds(DravelDisplayStream::kCopy);
                            pasteSum += engine->averageMilliseconds(DravelDisplayStream::kComp);
                        }
                    }
                    queueSamples.push_back({now, rate, engine ? double(engine->framesWaiting()) : 0.0,
                                            sender.outputQueueMilliseconds(), sender.meterQueueMilliseconds(),
                                            engine ? engine->takeLongestWaitMilliseconds() : 0.0});
                    for (size_t i = 0; i < std::size(kClimbRates); ++i)
                        if (climbSeconds[i].load() < 0 && double(rate) >= kClimbRates[i])
                            climbSeconds[i] = std::chrono::duration<double>(now - started).count();
                    if (rate > peakRate.load()) peakRate = rate;
                    std::this_thread::sleep_for(1ms);
                }
            });
            measure(state, *screen, renderer, tally, [&] { return receiver.bytes(); },
                    [&](bool starting) {
                        if (starting) {
                            lost0 = sender.lostTiles();
                            drops0 = link->clientSocketDrops();
                            meterCpu0 = sender.meterCpuSeconds();
                            codecCpu0 = sender.codecCpuSeconds();
                            generation0 = engine ? engine->generation() : 0;
                            window0 = Clock::now();
                        } else {
                            state.counters["lost_tiles"] = double(sender.lostTiles() - lost0);
                            state.counters["tablet_drops"] = double(link->clientSocketDrops() - drops0);
                            const double wall = std::max(std::chrono::duration<double>(Clock::now() - window0).count(), 1e-9);
                            state.counters["consumer_busy"] = (sender.meterCpuSeconds() - meterCpu0) / wall;
                            state.counters["codec_cpu_cores"] = (sender.codecCpuSeconds() - codecCpu0) / wall;
                            if (engine) state.counters["submitted_fps"] = double(engine->generation() - generation0) / wall;
                        }
                        counting = starting;
                    });
            const auto windowEnd = Clock::now();
            if (mode == streaming::RateMode::kalman) {
                // The climb is judged over kClimbWindow from the start: the scene goes on until then.
                Painter painter(*screen, renderer, tally);
                while (climbSeconds[std::size(kClimbRates) - 1].load() < 0 && Clock::now() - started < kClimbWindow)
                    std::this_thread::sleep_for(10ms);
                state.counters["climb_8MBps_s"] = climbSeconds[0].load();
                state.counters["climb_50MBps_s"] = climbSeconds[1].load();
                state.counters["peak_metered_bytes_per_s"] = double(peakRate.load());
            }
            sampling = false;
            sampler.join();
            state.counters["codec_busy"] = double(busySamples) / double(std::max<uint64_t>(1, samples));
            if (engine) {
                const double n = double(std::max<uint64_t>(1, samples));
                state.counters["ring_frames"] = ringSum / n;
                state.counters["diff_ms"] = diffSum / n;
                state.counters["copy_ms"] = copySum / n;
                state.counters["paste_ms"] = pasteSum / n;
            }
            reportQueues(state, queueSamples, firstTile.value_or(windowEnd) + kQueueSettle, windowEnd);
            if (firstTile) state.counters["first_tile_s"] = std::chrono::duration<double>(*firstTile - started).count();
            writeSeries(std::to_string(height) + "_" + sceneName(scene) + "_" + modeName(mode), started, windowEnd,
                        queueSamples, tally);
            state.counters["metered_bytes_per_s"] = double(sender.bytesPerSecond());
            stream->stop();
            stream->setFrame(nullptr);
            stream->setCompressor(nullptr);
            link->close();
        }
        if (mode == streaming::RateMode::topManual) codecPsnr()[{height, int(scene)}] = state.counters["psnr_db"];
        else defaultModeFigures()[{height, int(scene)}] = {state.counters["psnr_db"], state.counters["bytes_per_s"]};
        Platform::Display::DisplayStream::setFactory({});
    }
}

// ---- The default mode's climb with a source that always fills the rate ----

// Whole 1080p frames of noise handed to the compressor 60 times a second whenever it is free, in
// the default mode over the loopback lane: how long the metered rate takes to reach 8 and 50 MB/s
// (climb_8MBps_s, climb_50MBps_s; -1 when not within kClimbWindow) and the highest it reached.
void LoopbackClimb(benchmark::State& state) {
    if (!tablesLoaded()) return state.SkipWithError("no codec tables");
    constexpr int kWidth = 1920, kHeight = 1080;
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
    std::mt19937 random(5);
    for (uint32_t& p : pixels) p = 0xFF000000u | (random() & 0xFFFFFFu);
    for (auto _ : state) {
        auto link = streaming::LinkPair::open();
        if (!link) return state.SkipWithError("no loopback lane");
        const QVDimension_t size = QVDimensionMake(kWidth, kHeight);
        double climb[std::size(kClimbRates)];
        std::fill(std::begin(climb), std::end(climb), -1.0);
        int64_t peak = 0;
        {
            streaming::Sender sender(size, streaming::RateMode::kalman, link->server);
            streaming::Receiver receiver(size, link->client, {});
            const auto start = Clock::now();
            auto next = start;
            uint32_t generation = 0;
            while (climb[std::size(kClimbRates) - 1] < 0 && Clock::now() - start < kClimbWindow) {
                const auto now = Clock::now();
                if (now >= next) {
                    if (sender.submitWholeFrame(reinterpret_cast<const uint8_t*>(pixels.data()), ++generation)) {
                        // A different frame each time: one row of noise moves.
                        std::rotate(pixels.begin(), pixels.begin() + kWidth, pixels.end());
                    }
                    next += kStepInterval;
                }
                const int64_t rate = sender.bytesPerSecond();
                peak = std::max(peak, rate);
                for (size_t i = 0; i < std::size(kClimbRates); ++i)
                    if (climb[i] < 0 && double(rate) >= kClimbRates[i])
                        climb[i] = std::chrono::duration<double>(now - start).count();
                std::this_thread::sleep_for(1ms);
            }
            link->close();
        }
        state.counters["climb_8MBps_s"] = climb[0];
        state.counters["climb_50MBps_s"] = climb[1];
        state.counters["peak_metered_bytes_per_s"] = double(peak);
    }
}

// ---- Baseline: whole frames through TurboJPEG over the same lane ----

constexpr uint32_t kChunk = 30'000;  // bytes of JPEG per message

// Steps 3 and 17 of the scene as whole-frame JPEGs at quality q: mean bytes a frame and mean PSNR.
struct JpegSample {
    double bytes = 0, psnr = 0;
};
JpegSample jpegAt(const SceneRenderer& scene, int q) {
    tjhandle c = tjInitCompress(), d = tjInitDecompress();
    std::vector<uint32_t> truth(size_t(scene.width()) * scene.height());
    std::vector<uint8_t> out(truth.size() * 4);
    JpegSample sample;
    constexpr uint32_t kSteps[] = {3, 17};
    for (uint32_t k : kSteps) {
        scene.render(k, truth.data());
        unsigned char* jpeg = nullptr;
        unsigned long length = 0;
        tjCompress2(c, reinterpret_cast<const unsigned char*>(truth.data()), scene.width(), scene.width() * 4,
                    scene.height(), TJPF_BGRX, &jpeg, &length, TJSAMP_420, q, 0);
        tjDecompress2(d, jpeg, length, out.data(), scene.width(), scene.width() * 4, scene.height(), TJPF_BGRX, 0);
        tjFree(jpeg);
        sample.bytes += double(length) / double(std::size(kSteps));
        sample.psnr += psnr(truth.data(), out.data(), scene.width(), scene.height()) / double(std::size(kSteps));
    }
    tjDestroy(c);
    tjDestroy(d);
    return sample;
}

// The lowest JPEG quality (1 to 100) whose PSNR on a few steps of the scene reaches target: the
// baseline matched on PSNR, however low the target, not held at a floor quality.
int qualityFor(const SceneRenderer& scene, double target) {
    if (!std::isfinite(target)) return 90;
    // PSNR grows with the quality: the lowest quality that reaches the target, by bisection.
    int low = 1, high = 100;
    while (low < high) {
        const int q = (low + high) / 2;
        if (jpegAt(scene, q).psnr >= target) high = q;
        else low = q + 1;
    }
    return low;
}

// Two baselines: matched on the PSNR of the codec's top-rate row at any rate (mode 0), and the
// default mode's anchor (mode 1): matched on the PSNR of the codec's default-mode row and held to
// the bytes per second that row received, frames that do not fit being left out.
void TurboJpegWholeFrame(benchmark::State& state) {
    const int height = int(state.range(0));
    const auto scene = Scene(state.range(1));
    const bool limited = state.range(2) == 1;
    Screen* screen = screenFor(height);
    if (!screen) return state.SkipWithError("no Xvfb");
    state.SetLabel(std::string(sceneName(scene)) + (limited ? "/turbojpeg-kalman-rate" : "/turbojpeg") + "/no-cursor");
    for (auto _ : state) {
        const SceneRenderer renderer(scene, screen->width, screen->height);
        double targetPsnr = NAN, rateLimit = 0;
        if (limited) {
            const auto it = defaultModeFigures().find({height, int(scene)});
            if (it == defaultModeFigures().end() || !(it->second.bytesPerSecond > 0))
                return state.SkipWithError("no default-mode row of this size and scene in the run");
            targetPsnr = it->second.psnr;
            rateLimit = it->second.bytesPerSecond;
        } else if (const auto it = codecPsnr().find({height, int(scene)}); it != codecPsnr().end()) {
            targetPsnr = it->second;
        }
        const int quality = qualityFor(renderer, targetPsnr);
        // Token bucket of the rate limit: a captured frame is compressed and sent only while the
        // bucket is not in debt; it holds at most kBurst of the rate.
        constexpr double kBurst = 0.1;  // seconds
        double allowance = rateLimit * kBurst;
        auto refilled = Clock::now();
        Tally tally(renderer);
        auto link = streaming::LinkPair::open();
        if (!link) return state.SkipWithError("no loopback lane");
        const int w = screen->width, h = screen->height;

        // Client: reassembles a frame's chunks and decompresses it.
        std::atomic<uint64_t> received{0};
        tjhandle decompressor = tjInitDecompress();
        std::vector<uint8_t> picture(size_t(w) * h * 4);
        std::vector<uint8_t> assembling;
        uint32_t assemblingFrame = UINT32_MAX, chunksSeen = 0;
        auto target = std::make_shared<int>(0);
        link->client->setReceiverTargetForChannelReceiveSelectorLossSelector(
            target, QVChannelVideo,
            [&](QVSocketRunTime&, QVReceivedMessages messages, uint8_t, uint8_t) {
                for (const auto& m : messages) {
                    received.fetch_add(m->length());
                    if (m->length() < 8) continue;
                    uint32_t frameID;
                    uint16_t chunk, count;
                    std::memcpy(&frameID, m->bytes(), 4);
                    std::memcpy(&chunk, m->bytes() + 4, 2);
                    std::memcpy(&count, m->bytes() + 6, 2);
                    if (frameID != assemblingFrame) {
                        assemblingFrame = frameID;
                        assembling.assign(size_t(count) * kChunk, 0);
                        chunksSeen = 0;
                    }
                    const size_t offset = size_t(chunk) * kChunk, n = m->length() - 8;
                    if (chunk >= count || offset + n > assembling.size()) continue;
                    std::memcpy(assembling.data() + offset, m->bytes() + 8, n);
                    if (chunk + 1 == count) assembling.resize(offset + n);
                    if (++chunksSeen != count) continue;
                    if (tjDecompress2(decompressor, assembling.data(), assembling.size(), picture.data(), w, w * 4, h,
                                      TJPF_BGRA, 0) == 0)
                        tally.shown(picture.data(), Clock::now());
                }
            },
            nullptr);

        // Server: every captured frame compressed whole and sent in chunks, waiting for room.
        tjhandle compressor = tjInitCompress();
        uint32_t frameID = 0;
        auto server = link->server;
        auto queue = Platform::SerialQueue::create("QVJpegBaseline");
        Platform::Display::DisplayStreamConfig config;
        config.display = screen->display;
        config.outputWidth = size_t(w);
        config.outputHeight = size_t(h);
        config.options.showCursor = false;  // as the codec's capture here: the truth has no cursor
        auto stream = Platform::Display::X11DisplayStream::create(
            screen->server->displayName(), config, queue,
            [&](Platform::Display::FrameStatus status, uint64_t, std::shared_ptr<Platform::Display::PixelBuffer> buffer,
                const Platform::Display::FrameUpdate&) {
                if (status != Platform::Display::FrameStatus::frameComplete || !buffer) return;
                if (rateLimit > 0) {
                    const auto now = Clock::now();
                    allowance = std::min(rateLimit * kBurst,
                                         allowance + rateLimit * std::chrono::duration<double>(now - refilled).count());
                    refilled = now;
                    if (allowance < 0) return;
                }
                unsigned char* jpeg = nullptr;
                unsigned long length = 0;
                if (tjCompress2(compressor, buffer->row(0), w, int(buffer->bytesPerRow()), h, TJPF_BGRX, &jpeg, &length,
                                TJSAMP_420, quality, 0) != 0)
                    return;
                allowance -= double(length);
                const uint16_t count = uint16_t((length + kChunk - 1) / kChunk);
                ++frameID;
                for (uint16_t chunk = 0; chunk < count; ++chunk) {
                    const size_t offset = size_t(chunk) * kChunk, n = std::min<size_t>(kChunk, length - offset);
                    std::vector<uint8_t> message(8 + n);
                    std::memcpy(message.data(), &frameID, 4);
                    std::memcpy(message.data() + 4, &chunk, 2);
                    std::memcpy(message.data() + 6, &count, 2);
                    std::memcpy(message.data() + 8, jpeg + offset, n);
                    server->sendMessageChannelTypeIDError(QVWriteData::writeDataWithBytesLength(message.data(), message.size()),
                                                          QVChannelVideo, 1, 0);
                }
                tjFree(jpeg);
            });
        if (!stream || !stream->start()) return state.SkipWithError("no X11 capture");
        measure(state, *screen, renderer, tally, [&] { return received.load(); });
        state.counters["jpeg_quality"] = quality;
        if (limited) state.counters["rate_limit_bytes_per_s"] = rateLimit;
        stream.reset();
        queue.reset();
        link->close();
        tjDestroy(compressor);
        tjDestroy(decompressor);
    }
}

void sizesAndScenes(benchmark::internal::Benchmark* b) {
    for (int height : {1080, 2160})
        for (int scene = 0; scene < 3; ++scene)
            for (int mode = 0; mode < 2; ++mode) b->Args({height, scene, mode});
    b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

// ---- What the top rate can carry of the scrolling screen ----

// Two frames of the scroll scene coded whole, at each of the codec's quality states and with
// TurboJPEG at the lowest quality reaching 30 dB: bytes a frame, PSNR, and the frames a second
// the rate control's maximum (104,857,600 bytes a second) carries, all of it and at the
// scheduler's 0.7 share; beside each state, TurboJPEG at the lowest quality reaching its PSNR.
// Counters s<N>_kB, s<N>_psnr, s<N>_fps, s<N>_jpeg_kB, s<N>_jpeg_psnr; fps_at_30dB (the codec's best state
// of at least 30 dB, the whole rate), jpeg_q30, jpeg_kB, jpeg_psnr, jpeg_fps_at_30dB.
void ScrollAtTopRate(benchmark::State& state) {
    constexpr double kTopRate = 104'857'600;
    const int h = int(state.range(0)), w = h * 16 / 9;
    if (!tablesLoaded()) return state.SkipWithError("no codec tables");
    const SceneRenderer renderer(Scene::scroll, w, h);
    const QVDimension_t size = QVDimensionMake(uint64_t(w), uint64_t(h));
    auto frame = Codec::Frame::create(size);
    if (!frame) return state.SkipWithError("no codec frame");
    const QVFrameNumTiles grid = frame->numTiles();
    std::vector<uint32_t> truth(size_t(w) * size_t(h));
    // Whole tiles past the last row and column: the decoder writes each tile whole.
    const size_t stride = size_t(grid.tilesX) * QVTileSide * 4;
    std::vector<uint8_t> out(stride * grid.tilesY * QVTileSide), picture(size_t(w) * size_t(h) * 4);
    auto record = std::make_unique<QVTileI>();
    constexpr uint32_t kSteps[] = {3, 17};
    for (auto _ : state) {
        double bestFps = 0;
        for (QVQualityState s = 0; s < QVQualityStateCount; ++s) {
            double bytes = 0, psnrSum = 0;
            for (uint32_t k : kSteps) {
                renderer.render(k, truth.data());
                frame->submitFrameUpdate(reinterpret_cast<const uint8_t*>(truth.data()), Codec::Coord{0, 0}, size, k,
                                         Codec::Coord{0, 0});
                for (uint32_t y = 0; y < grid.tilesY; ++y)
                    for (uint32_t x = 0; x < grid.tilesX; ++x) {
                        QVCompressedTile* tile = Codec::encodeFrameTile(*frame, Codec::Coord{x, y},
                                                                        QVQQualityTupleFromQualityState(s), false, nullptr, *record);
                        if (!tile) return state.SkipWithError("a tile did not encode");
                        bytes += double(tile->length);
                        QVTileBase header;
                        if (QVDecodeTileHeaderChecked(tile->data, tile->length, &header))
                            QVDecodeTileIToPicture(tile->data, tile->length,
                                                   out.data() + size_t(header.row) * QVTileSide * stride + size_t(header.column) * QVTileSide * 4,
                                                   stride, &header);
                        QVCompressedTileFree(tile);
                    }
                for (int y = 0; y < h; ++y) std::memcpy(&picture[size_t(y) * w * 4], &out[size_t(y) * stride], size_t(w) * 4);
                psnrSum += psnr(truth.data(), picture.data(), w, h);
            }
            const double perFrame = bytes / double(std::size(kSteps)), quality = psnrSum / double(std::size(kSteps));
            const std::string name = "s" + std::to_string(s);
            state.counters[name + "_kB"] = perFrame / 1000;
            state.counters[name + "_psnr"] = quality;
            state.counters[name + "_fps"] = kTopRate / perFrame;
            state.counters[name + "_fps_0.7"] = 0.7 * kTopRate / perFrame;
            // Whole-frame TurboJPEG at the lowest quality reaching the state's PSNR: what the same
            // picture quality costs it.
            const JpegSample matched = jpegAt(renderer, qualityFor(renderer, quality));
            state.counters[name + "_jpeg_kB"] = matched.bytes / 1000;
            state.counters[name + "_jpeg_psnr"] = matched.psnr;
            if (quality >= 30) bestFps = std::max(bestFps, kTopRate / perFrame);
        }
        state.counters["fps_at_30dB"] = bestFps;

        const int quality = qualityFor(renderer, 30);
        const JpegSample jpeg = jpegAt(renderer, quality);
        state.counters["jpeg_q30"] = quality;
        state.counters["jpeg_kB"] = jpeg.bytes / 1000;
        state.counters["jpeg_psnr"] = jpeg.psnr;
        state.counters["jpeg_fps_at_30dB"] = kTopRate / jpeg.bytes;
    }
}
BENCHMARK(ScrollAtTopRate)->Arg(1080)->Arg(2160)->Iterations(1)->Unit(benchmark::kMillisecond);

// The codec's cases first: the baseline takes their PSNR.
BENCHMARK(CodecStream)->Apply(sizesAndScenes);
BENCHMARK(TurboJpegWholeFrame)->Apply(sizesAndScenes);
BENCHMARK(LoopbackClimb)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
