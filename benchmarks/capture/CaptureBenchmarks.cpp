// Screen capture under a private Xvfb at 1920x1080 and 3840x2160: the display stream delivering
// a frame after a whole-screen change (full) and after a 64 x 64 change (damage-limited), beside
// the plain baseline of one XGetImage of the whole screen after the same change. Every iteration
// includes the same drawing request on the server, so the sides differ only in how they capture.
// A still screen's cost is measured as the stream's CPU time per second.
#include <Platform/Display/X11DisplayBackend.h>
#include <Platform/Display/X11DisplayStream.h>

#include <benchmark/benchmark.h>
// After the benchmark header: Xlib's macros would break other headers.
#include <Platform/Display/XvfbScreens.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace Platform;
using namespace Platform::Display;

// One server per screen size, started on first use and kept for the whole run.
using Screen = Platform::Testing::XvfbScreen;

Screen* screenFor(int height) { return Platform::Testing::xvfbScreenFor(height); }

// Draws a change: the whole screen, or a 64 x 64 square walking over it like typing.
void draw(Screen& s, bool whole, int64_t step) {
    GC gc = DefaultGC(s.painter, DefaultScreen(s.painter));
    XSetForeground(s.painter, gc, (step & 1) ? 0x336699 : 0x996633);
    if (whole) {
        XFillRectangle(s.painter, DefaultRootWindow(s.painter), gc, 0, 0, unsigned(s.width), unsigned(s.height));
    } else {
        const int columns = s.width / 64;
        const int x = int(step % columns) * 64, y = int((step / columns) % (s.height / 64)) * 64;
        XFillRectangle(s.painter, DefaultRootWindow(s.painter), gc, x, y, 64, 64);
    }
    XSync(s.painter, False);
}

// Counts delivered frames; the handler drops each buffer at once so the pool never runs dry.
struct FrameCounter {
    std::mutex mutex;
    std::condition_variable cv;
    uint64_t frames = 0;
    DisplayStreamHandler handler() {
        return [this](FrameStatus status, uint64_t, std::shared_ptr<PixelBuffer>, const FrameUpdate&) {
            if (status != FrameStatus::frameComplete) return;
            std::lock_guard lock(mutex);
            ++frames;
            cv.notify_all();
        };
    }
    bool waitBeyond(uint64_t count) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return frames > count; });
    }
    uint64_t count() {
        std::lock_guard lock(mutex);
        return frames;
    }
};

// A started stream over the whole screen that has delivered its first frame, or null after
// marking the benchmark skipped.
struct RunningStream {
    Screen* screen = nullptr;
    std::shared_ptr<SerialQueue> queue = SerialQueue::create("QVDisplayStream-0");
    FrameCounter counter;
    std::shared_ptr<X11DisplayStream> stream;

    RunningStream(benchmark::State& state, bool showCursor) {
        screen = screenFor(int(state.range(0)));
        if (!screen) {
            state.SkipWithError("no Xvfb");
            return;
        }
        DisplayStreamConfig config;
        config.display = screen->display;
        config.outputWidth = std::size_t(screen->width);
        config.outputHeight = std::size_t(screen->height);
        config.options.showCursor = showCursor;
        QVError error;
        stream = X11DisplayStream::create(screen->server->displayName(), config, queue, counter.handler(), &error);
        if (!stream || !stream->start() || !counter.waitBeyond(0)) {
            state.SkipWithError(("no stream: " + error.description).c_str());
            stream.reset();
        }
    }
    ~RunningStream() {
        if (stream) stream->stop();
        queue->sync([] {});
    }
};

void streamCapture(benchmark::State& state, bool whole) {
    RunningStream running(state, false);
    if (!running.stream) return;
    Screen* screen = running.screen;
    FrameCounter& counter = running.counter;
    int64_t step = 0;
    for (auto _ : state) {
        const uint64_t before = counter.count();
        draw(*screen, whole, ++step);
        if (!counter.waitBeyond(before)) {
            state.SkipWithError("no frame after a change");
            break;
        }
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(state.iterations() * int64_t(screen->width) * screen->height * 4);
}

void plainGetImage(benchmark::State& state, bool whole) {
    Screen* screen = screenFor(int(state.range(0)));
    if (!screen) {
        state.SkipWithError("no Xvfb");
        return;
    }
    ::Display* dpy = XOpenDisplay(screen->server->displayName().c_str());
    int64_t step = 0;
    for (auto _ : state) {
        draw(*screen, whole, ++step);
        XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, unsigned(screen->width), unsigned(screen->height),
                                  AllPlanes, ZPixmap);
        benchmark::DoNotOptimize(image);
        if (image) XDestroyImage(image);
    }
    XCloseDisplay(dpy);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(state.iterations() * int64_t(screen->width) * screen->height * 4);
}

// A still screen, with the cursor shown (second argument 1) or not: the stream's own threads' CPU
// time per wall second (the process's, while the benchmark thread sleeps), in percent of a core.
void BM_Capture_StaticScreen_DisplayStream(benchmark::State& state) {
    RunningStream running(state, state.range(1) != 0);
    if (!running.stream) return;
    FrameCounter& counter = running.counter;
    const auto cpuSeconds = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    };
    double cpu = 0, wall = 0;
    const uint64_t framesBefore = counter.count();
    for (auto _ : state) {
        const double before = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += cpuSeconds() - before;
    }
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
    state.counters["frames"] = double(counter.count() - framesBefore);
}

void BM_Capture_Full_DisplayStream(benchmark::State& state) {
    streamCapture(state, true);
}
void BM_Capture_Full_PlainXGetImage(benchmark::State& state) {
    plainGetImage(state, true);
}
void BM_Capture_Damage64_DisplayStream(benchmark::State& state) {
    streamCapture(state, false);
}
void BM_Capture_Damage64_PlainXGetImage(benchmark::State& state) {
    plainGetImage(state, false);
}

BENCHMARK(BM_Capture_StaticScreen_DisplayStream)->Args({1080, 0})->Args({1080, 1})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Capture_Full_DisplayStream)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Capture_Full_PlainXGetImage)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Capture_Damage64_DisplayStream)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Capture_Damage64_PlainXGetImage)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
