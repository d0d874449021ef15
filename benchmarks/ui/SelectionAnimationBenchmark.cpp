// The selection frame's animations on a private Xvfb with two monitors, SMALL 1440 × 900 at root
// (0, 0) and LARGE 3840 × 2160 at (1440, 0), no window manager and no compositor:
//   Glide/<screen>, Fade/<screen>      the frame's own animations, repeated for about 2 s
//   QtMove/<screen>                    baseline: the same window moved by QPropertyAnimation (the X
//                                      server moves its pixels: nothing is drawn or reshaped)
//   QtGlide/<screen>                   baseline: the glide's rectangles from a QVariantAnimation,
//                                      each laid out and drawn as a glide frame is (no log line)
//   GlideBesideQtMove/<screen>,        the animation and QtMove in alternating runs, with the ratio
//   FadeBesideQtMove/<screen>          of their CPU (glide_to_qtmove, fade_to_qtmove)
//   ActiveStillPointer, Inactive       the hover check with the pointer at rest, and nothing shown
//   ActiveStillPointerWithoutAnts      the hover check's share alone (the borders not marching)
//   Floor/30, Floor/0                  baseline: this thread waking 30 times a second doing
//                                      nothing, and one 20 s sleep; what a wake costs here
// Counters: cpu_per_s (program + Xvfb exact CPU seconds per animated second; xvfb_cpu_per_s its Xvfb
// share), frames_per_s (frames per
// animated second, against 60: paints, or the baseline's moves; the borders do not march), p50_ms /
// p99_ms (interval between frames of one run), idle_cpu_pct (this process), xvfb_cpu_pct and
// total_cpu_pct (its Xvfb's exact CPU, and the sum, over the whole wait), ticks
// (clock ticks of exact CPU time), stat_ticks (whole clock ticks the kernel charged the process:
// utime + stime), wakeups (context switches of this process), paints_per_s, and for the idle cases
// quiet_ticks / quiet_slices (exact CPU, and times any thread ran, strictly inside the window).
#include <ScreenManagerUI/QVScreenManager.h>
#include <ScreenManagerUI/QVWicketIntoMiniWindowAnimation.h>
#include <ScreenManagerUI/QVWicketSelectionAnimation.h>

#include <Platform/Base/RunLoop.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <Platform/Display/X11DisplayBackend.h>
#include <Platform/Display/XvfbServer.h>
#include <Platform/Kit/Application.h>
#include <Platform/Kit/OverlayWindow.h>

#include <QApplication>
#include <QPropertyAnimation>
#include <QRectF>
#include <QVariantAnimation>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Platform/Display/XvfbMonitors.h>
#include <X11/Xlib.h>

#include "ProcessCpu.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using Platform::makeRect;

struct Environment {
    std::unique_ptr<Platform::Testing::XvfbServer> server;
    std::unique_ptr<QVScreenManager> manager;
    std::vector<std::shared_ptr<Platform::Screen>> screens;
    pid_t xvfb = 0;
    std::vector<SteadyClock::time_point> paints;
    bool ready = false;
};

// Writes every pixel of the server's framebuffer once (black, as it shows): a fresh Xvfb has never
// written the pages of the screen areas nothing was drawn on yet, and the first drawing there would
// pay the kernel's first-write faults, which a desktop's framebuffer never does.
void touchFramebuffer(const std::string& name) {
    ::Display* display = XOpenDisplay(name.c_str());
    if (!display) return;
    const int screen = DefaultScreen(display);
    const ::Window root = RootWindow(display, screen);
    GC gc = XCreateGC(display, root, 0, nullptr);
    XSetForeground(display, gc, BlackPixel(display, screen));
    XFillRectangle(display, root, gc, 0, 0, static_cast<unsigned>(DisplayWidth(display, screen)),
                   static_cast<unsigned>(DisplayHeight(display, screen)));
    XFreeGC(display, gc);
    XSync(display, False);
    XCloseDisplay(display);
}

Environment& environment() {
    static Environment* env = [] {
        auto* e = new Environment();
        e->server = std::make_unique<Platform::Testing::XvfbServer>(20s, "5280x2160x24");
        const std::string name = e->server->displayName();
        if (name.empty()) return e;
        touchFramebuffer(name);
        setenv("DISPLAY", name.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char program[] = "ui_benchmark";
        static char* argv[] = {program, nullptr};
        Platform::Kit::Application::initialize(argc, argv);
        auto backend = Platform::Display::X11DisplayBackend::open(name);
        if (!backend) return e;
        Platform::Display::setBackend(backend);
        Platform::Testing::setPrimaryMonitorOnFirstOutput(name, "SMALL", makeRect(0, 0, 1440, 900));
        Platform::Display::X11DisplayBackend::setVirtualMonitor(name, "LARGE", makeRect(1440, 0, 3840, 2160));
        Platform::RunLoop::main().runUntil([e] {
            e->screens = Platform::Screen::screens();
            return e->screens.size() == 2;
        }, 10s);
        e->xvfb = childNamed("Xvfb");
        e->server->endWithThisProcess();
        e->manager = std::make_unique<QVScreenManager>();
        e->manager->setIsNexelViewProvider([] { return false; });
        e->manager->setApplicationIsActiveProvider([] { return true; });
        e->manager->setHideApplicationHandler([] {});
        Platform::Kit::OverlayWindow::setPaintObserver([e](Platform::Kit::OverlayWindow&) {
            e->paints.push_back(SteadyClock::now());
        });
        e->ready = e->screens.size() == 2 && e->xvfb > 0;
        return e;
    }();
    return *env;
}

void selectOn(Environment& e, int screen, Platform::Rect frame) {
    auto selection = std::make_shared<QVScreenSelection>();
    selection->setScreen(e.screens[screen]);
    selection->setFrame(frame);
    selection->setClientSize({1024, 768});
    e.manager->setScreenSelection(selection);
}

// This process's CPU time, exact: getrusage's user and system times are tick samples rescaled at
// each read, and moved by a few milliseconds across 20 s in which no thread of ours ran.
double selfCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Times a thread of this process was switched out (it slept or was preempted): how often it woke.
long selfContextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

void runFor(std::chrono::milliseconds duration, const std::function<bool()>& done) {
    Platform::RunLoop::main().runUntil(done, duration);
}

// intervals: between consecutive frames of the same run (the pause between two runs is no frame
// interval); frames: how many were shown.
void report(benchmark::State& state, std::vector<double> intervals, std::size_t frames, double animatedSeconds, double cpu,
            double xvfbCpu) {
    std::sort(intervals.begin(), intervals.end());
    const auto percentile = [&](double p) {
        return intervals.empty() ? 0.0 : intervals[std::min(intervals.size() - 1, static_cast<std::size_t>(p * intervals.size()))];
    };
    state.counters["cpu_per_s"] = cpu / animatedSeconds;
    state.counters["xvfb_cpu_per_s"] = xvfbCpu / animatedSeconds;
    state.counters["frames_per_s"] = static_cast<double>(frames) / animatedSeconds;
    state.counters["p50_ms"] = percentile(0.5);
    state.counters["p99_ms"] = percentile(0.99);
}

enum class Kind { Glide, Fade, QtMove, QtGlide };

// What runs of one kind showed, summed.
struct Runs {
    std::vector<double> intervals;
    std::size_t frames = 0;
    double animated = 0, cpu = 0, xvfbCpu = 0;
    void report(benchmark::State& state) { ::report(state, std::move(intervals), frames, animated, cpu, xvfbCpu); }
};

// The benchmark's screen and the two rectangles the animations go between.
struct Stage {
    int screen = 0;
    Platform::Rect a, b;
};

// Shows the selection on the screen of state.range(0) with the borders still; null when Xvfb
// did not come up (the state is marked skipped).
Environment* stageFor(benchmark::State& state, Stage& stage) {
    auto& e = environment();
    if (!e.ready) {
        state.SkipWithError("Xvfb with two monitors did not come up");
        return nullptr;
    }
    stage.screen = static_cast<int>(state.range(0));
    const Platform::Rect size = e.screens[stage.screen]->frame();
    stage.a = makeRect(size.size.width * 0.1, size.size.height * 0.1, size.size.width * 0.5, size.size.height * 0.5);
    stage.b = makeRect(size.size.width * 0.3, size.size.height * 0.3, size.size.width * 0.6, size.size.height * 0.6);
    selectOn(e, stage.screen, stage.a);
    e.manager->activate();
    // The borders' own 25 steps a second would count as frames of the animation.
    e.manager->wicket()->selectionView()->stopMarchingAntsAnimation();
    runFor(300ms, [] { return false; });
    return &e;
}

void endStage(Environment& e) {
    e.manager->deactivate();
    runFor(500ms, [] { return false; });
}

// One run of kind, numbered run (odd runs go back), into into.
void animateOnce(Environment& e, const Stage& stage, Kind kind, int run, Runs& into) {
    const auto& wicket = e.manager->wicket();
    const Platform::Rect a = stage.a, b = stage.b;
    QWidget* const widget = wicket->window()->widget();
    const QPoint home = widget->pos();
    bool finished = false;
    // When the animation said it finished: its last frame is painted then or after.
    SteadyClock::time_point finishedAt{};
    const auto finish = [&] {
        finished = true;
        finishedAt = SteadyClock::now();
    };
    // The baseline's frames are its moves (a moved window is not repainted); the
    // others' are their paints.
    std::vector<SteadyClock::time_point> moves;
    e.paints.clear();
    const double xvfb0 = processRunSeconds(e.xvfb);
    const double cpu0 = selfCpuSeconds() + xvfb0;
    const auto start = SteadyClock::now();
    if (kind == Kind::Glide) {
        // The glide starts from the controller's selection, which only its owner moves:
        // each run starts where the last one ended.
        wicket->setSelectionFrame(run % 2 ? b : a);
        auto glide = std::make_shared<QVWicketSelectionAnimation>();
        glide->setWicket(wicket);
        glide->setDestinationFrame(run % 2 ? a : b);
        glide->setCompletionBlock(finish);
        glide->startAnimation();
    } else if (kind == Kind::Fade) {
        wicket->showWindow();
        auto fade = std::make_shared<QVWicketIntoMiniWindowAnimation>();
        fade->setWicket(wicket);
        fade->setCompletionBlock(finish);
        fade->startAnimation();
    } else if (kind == Kind::QtGlide) {
        // The glide's own drawing driven by Qt's animation: each value lays the frame out
        // at that rectangle, as the glide's frames do.
        wicket->setSelectionFrame(run % 2 ? b : a);
        const Platform::Rect from = run % 2 ? b : a, to = run % 2 ? a : b;
        auto* glide = new QVariantAnimation();
        glide->setDuration(200);
        glide->setStartValue(QRectF(from.origin.x, from.origin.y, from.size.width, from.size.height));
        glide->setEndValue(QRectF(to.origin.x, to.origin.y, to.size.width, to.size.height));
        QObject::connect(glide, &QVariantAnimation::valueChanged, [&wicket](const QVariant& value) {
            const QRectF r = value.toRectF();
            wicket->setDisplaySelectionFrame(makeRect(r.x(), r.y(), r.width(), r.height()));
        });
        QObject::connect(glide, &QVariantAnimation::finished, [&] {
            wicket->setSelectionFrame(run % 2 ? a : b);
            finish();
        });
        glide->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        auto* move = new QPropertyAnimation(widget, "pos");
        move->setDuration(200);
        move->setStartValue(QPoint(0, 0));
        move->setEndValue(QPoint(run % 2 ? -40 : 40, run % 2 ? -30 : 30));
        QObject::connect(move, &QPropertyAnimation::valueChanged, [&] { moves.push_back(SteadyClock::now()); });
        QObject::connect(move, &QPropertyAnimation::finished, finish);
        move->start(QAbstractAnimation::DeleteWhenStopped);
    }
    runFor(2s, [&] { return finished; });
    if (!finished) finishedAt = SteadyClock::now();
    // The last frame's paint is the first one from its finish on, in the same pass or a
    // later one; later paints (the marching borders) belong to no run.
    const auto paintedSinceFinish = [&] {
        return std::find_if(e.paints.begin(), e.paints.end(), [&](auto t) { return t >= finishedAt; });
    };
    if (kind != Kind::QtMove) {
        runFor(100ms, [&] { return paintedSinceFinish() != e.paints.end(); });
        if (const auto last = paintedSinceFinish(); last != e.paints.end()) e.paints.erase(last + 1, e.paints.end());
    }
    const auto& shown = kind == Kind::QtMove ? moves : e.paints;
    const auto end = shown.empty() ? SteadyClock::now() : shown.back();
    into.animated += std::chrono::duration<double>(end - start).count();
    const double xvfb1 = processRunSeconds(e.xvfb);
    into.cpu += selfCpuSeconds() + xvfb1 - cpu0;
    into.xvfbCpu += xvfb1 - xvfb0;
    into.frames += shown.size();
    for (std::size_t i = 1; i < shown.size(); ++i)
        into.intervals.push_back(std::chrono::duration<double, std::milli>(shown[i] - shown[i - 1]).count());
    // The Qt move leaves the window displaced; the frame's own animations expect it in place.
    if (kind == Kind::QtMove) {
        widget->move(home);
        runFor(50ms, [] { return false; });
    }
}

void animate(benchmark::State& state, Kind kind) {
    Stage stage;
    Environment* e = stageFor(state, stage);
    if (!e) return;
    for (auto _ : state) {
        Runs runs;
        for (int run = 0; run < 10; ++run) animateOnce(*e, stage, kind, run, runs);
        runs.report(state);
    }
    endStage(*e);
}

void Glide(benchmark::State& state) { animate(state, Kind::Glide); }
void Fade(benchmark::State& state) { animate(state, Kind::Fade); }
void QtMove(benchmark::State& state) { animate(state, Kind::QtMove); }
void QtGlide(benchmark::State& state) { animate(state, Kind::QtGlide); }

// The glide or the fade and the Qt-moved window in alternating runs (each pair in turn led by one
// and the other), so that a drift in the machine's speed falls on both alike: the animation's
// counters, the baseline's CPU beside them, and their ratio (<animation>_to_qtmove).
void besideQtMove(benchmark::State& state, Kind kind, const char* ratio) {
    Stage stage;
    Environment* e = stageFor(state, stage);
    if (!e) return;
    for (auto _ : state) {
        Runs animation, move;
        for (int pair = 0; pair < 10; ++pair) {
            for (const bool animationTurn : {pair % 2 == 0, pair % 2 != 0}) {
                if (!animationTurn && kind == Kind::Fade) {
                    // The fade ends with the window closed: the baseline moves it shown, as the
                    // glide leaves it. Not measured.
                    e->manager->wicket()->showWindow();
                    runFor(100ms, [] { return false; });
                }
                animateOnce(*e, stage, animationTurn ? kind : Kind::QtMove, pair, animationTurn ? animation : move);
            }
        }
        const double moveCpu = move.cpu / move.animated;
        animation.report(state);
        state.counters["qtmove_cpu_per_s"] = moveCpu;
        state.counters[ratio] = state.counters["cpu_per_s"] / moveCpu;
    }
    endStage(*e);
}

void GlideBesideQtMove(benchmark::State& state) { besideQtMove(state, Kind::Glide, "glide_to_qtmove"); }
void FadeBesideQtMove(benchmark::State& state) { besideQtMove(state, Kind::Fade, "fade_to_qtmove"); }

// The idle counters of a window of that length. wait runs the code measured for the time it is
// given: the window with a second on each side, so the exact counters (quiet_ticks: clock ticks of
// the process's CPU inside the window; quiet_slices: times its threads ran there) hold nothing of
// the wakes that begin and end the wait. The other counters cover the whole wait.
void measureIdle(benchmark::State& state, Environment& e, std::chrono::seconds window,
                 const std::function<void(std::chrono::milliseconds)>& wait) {
    const auto margin = std::chrono::milliseconds(1000);
    const auto waited = window + 2 * margin;
    const long switches0 = selfContextSwitches();
    const double stat0 = processCpuSeconds(getpid());
    const double cpu0 = selfCpuSeconds();
    const double xvfb0 = e.xvfb > 0 ? processRunSeconds(e.xvfb) : 0;
    e.paints.clear();
    auto quiet = observeQuietWindow(margin, window);
    wait(waited);
    const ThreadsRun inside = quiet.get();
    const double cpu = selfCpuSeconds() - cpu0;
    const double xvfb = e.xvfb > 0 ? processRunSeconds(e.xvfb) - xvfb0 : 0;
    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double seconds = std::chrono::duration<double>(waited).count();
    state.counters["stat_ticks"] = std::round((processCpuSeconds(getpid()) - stat0) * ticksPerSecond);
    state.counters["wakeups"] = static_cast<double>(selfContextSwitches() - switches0);
    state.counters["paints_per_s"] = static_cast<double>(e.paints.size()) / seconds;
    state.counters["idle_cpu_pct"] = 100.0 * cpu / seconds;
    state.counters["xvfb_cpu_pct"] = 100.0 * xvfb / seconds;
    state.counters["total_cpu_pct"] = 100.0 * (cpu + xvfb) / seconds;
    state.counters["ticks"] = cpu * ticksPerSecond;
    state.counters["quiet_ticks"] = static_cast<double>(inside.ns) * ticksPerSecond / 1e9;
    state.counters["quiet_slices"] = static_cast<double>(inside.slices);
}

// ants: whether the borders march (off: the hover check's share alone).
void idle(benchmark::State& state, bool active, std::chrono::seconds window, bool ants = true) {
    auto& e = environment();
    if (!e.ready) {
        state.SkipWithError("Xvfb with two monitors did not come up");
        return;
    }
    selectOn(e, 0, makeRect(100, 100, 600, 400));
    if (active) e.manager->activate();
    if (active && !ants) e.manager->wicket()->selectionView()->stopMarchingAntsAnimation();
    // Settled: the previous case's fade has ended and its window has closed.
    runFor(2s, [] { return false; });
    for (auto _ : state)
        measureIdle(state, e, window, [&](std::chrono::milliseconds time) { runFor(time, [] { return false; }); });
    e.manager->deactivate();
    runFor(500ms, [] { return false; });
}

void ActiveStillPointer(benchmark::State& state) { idle(state, true, 5s); }
void ActiveStillPointerWithoutAnts(benchmark::State& state) { idle(state, true, 5s, false); }
void Inactive(benchmark::State& state) { idle(state, false, 20s); }

// Baseline: this thread alone, waking state.range(0) times a second for 5 s and doing nothing
// else, or (0) sleeping once for 20 s: the CPU the machine charges for the wakes themselves.
void Floor(benchmark::State& state) {
    auto& e = environment();
    const int rate = static_cast<int>(state.range(0));
    const auto window = rate > 0 ? 5s : 20s;
    for (auto _ : state)
        measureIdle(state, e, window, [&](std::chrono::milliseconds time) {
            if (rate == 0) {
                ::poll(nullptr, 0, static_cast<int>(time.count()));
                return;
            }
            const auto end = SteadyClock::now() + time;
            for (auto next = SteadyClock::now(); next < end;) {
                next += std::chrono::microseconds(1000000 / rate);
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - SteadyClock::now()).count();
                ::poll(nullptr, 0, static_cast<int>(std::max<long long>(0, left)));
            }
        });
}

// 0: SMALL 1440 × 900; 1: LARGE 3840 × 2160.
BENCHMARK(Glide)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Fade)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(QtMove)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(QtGlide)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(GlideBesideQtMove)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FadeBesideQtMove)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ActiveStillPointer)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ActiveStillPointerWithoutAnts)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Inactive)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Floor)->Arg(30)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

