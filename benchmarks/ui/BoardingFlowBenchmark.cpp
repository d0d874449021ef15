// The first-time onboarding flow driven through the coordinator with the real panes on a private
// Xvfb (1440 × 900, no window manager, no compositor): each edition's list, pane to pane through
// the next button's action, from the opened window to the connect pane. For the display product
// the device is plugged on the plug pane (as the injector does, on the X server's records) and
// its set-up suite runs to success before next is pressed.
//   FirstTimeFlow/<edition>  every transition of the flow; then, for each pane-to-pane transition,
//                            a page switch of a QStackedWidget holding the same panes' views, the
//                            page faded out and the next in by a QPropertyAnimation on a
//                            QGraphicsOpacityEffect over that transition's measured duration (the
//                            baseline, base_* counters; the window's opening has none)
//   ClosedFlowWindow/AsIs    20 s after the flow reached the connect pane and the window closed,
//                            the coordinator kept as the application keeps it
//   ClosedFlowWindow/PixmapCacheCleared  the same with Qt's pixmap cache emptied at the close
//                            (the cache's aging timer wakes the main thread while it holds the
//                            pixmaps the onboarding's drawing left)
// A transition runs from the press (or the opened window) until the flow rests on a pane that
// does not go on by itself. Counters: transitions, seconds (animated seconds in all), cpu_per_s
// (program + Xvfb CPU seconds per animated second), frames_per_s, p50_ms / p99_ms (interval
// between paints within a transition), worst_p99_ms (the transition with the worst p99), and
// layouts / resizes / moves / restacks per painted frame (LayoutRequest, Resize, Move and
// ZOrderChange events of any widget: work besides drawing); the label lists the panes reached,
// each with its transition's p99;
// ClosedFlowWindow/* give paints, ticks (whole clock ticks of the program in the 22 s run),
// xvfb_ticks, and quiet_ticks / quiet_slices (exact CPU, and times any thread ran, strictly
// inside its 20 s window).
#include <ServerBoardingUI_v2/JXDeviceSetupViewController.h>
#include <ServerBoardingUI_v2/QVBoardingEdition.h>
#include <ServerBoardingUI_v2/QVBoardingFlow.h>
#include <ServerBoardingUI_v2/QVSplashWindowController.h>
#include <ServerBoardingUI_v2/QVTamrinBoarding.h>
#include <ServerBoardingUI_v2/QVTamrinBoardingPaneFactory.h>

#include <Platform/Base/RunLoop.h>
#include <Platform/Device/JXDeviceCore.h>
#include <Platform/Device/JXDeviceProxy.h>
#include <Platform/Device/JXDeviceSimulator.h>
#include <Platform/Device/JXLauncherPreferences.h>

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QPixmapCache>
#include <QPropertyAnimation>
#include <QStackedWidget>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BoardingBenchDisplay.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

using BenchDisplay = BoardingBenchDisplay;

BenchDisplay& display() { return boardingBenchDisplay("ui_boarding_flow_benchmark"); }

double cpuNow(const BenchDisplay& d) { return thisProcessCpuSeconds() + processCpuSeconds(d.xvfb); }

void runFor(std::chrono::milliseconds duration, const std::function<bool()>& done) {
    Platform::RunLoop::main().runUntil(done, duration);
}

// What one transition (or baseline page switch) cost.
struct Transition {
    std::string to;
    double seconds = 0;
    double cpu = 0;
    std::vector<double> intervalsMs;
    uint64_t layouts = 0, resizes = 0, moves = 0, restacks = 0;
};

Transition transitionSince(const PaintCounter& clock, SteadyClock::time_point start, double cpu) {
    Transition t;
    t.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    t.cpu = cpu;
    for (std::size_t i = 1; i < clock.paints.size(); ++i)
        t.intervalsMs.push_back(std::chrono::duration<double, std::milli>(clock.paints[i] - clock.paints[i - 1]).count());
    t.layouts = clock.layouts;
    t.resizes = clock.resizes;
    t.moves = clock.moves;
    t.restacks = clock.restacks;
    return t;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

void report(benchmark::State& state, const std::string& prefix, const std::vector<Transition>& transitions) {
    double seconds = 0, cpu = 0, worst = 0;
    std::size_t paints = 0;
    uint64_t layouts = 0, resizes = 0, moves = 0, restacks = 0;
    std::vector<double> all;
    for (const auto& t : transitions) {
        seconds += t.seconds;
        cpu += t.cpu;
        paints += t.intervalsMs.size() + (t.intervalsMs.empty() ? 0 : 1);
        all.insert(all.end(), t.intervalsMs.begin(), t.intervalsMs.end());
        worst = std::max(worst, percentile(t.intervalsMs, 0.99));
        layouts += t.layouts;
        resizes += t.resizes;
        moves += t.moves;
        restacks += t.restacks;
    }
    const double frames = std::max<double>(1, static_cast<double>(paints));
    state.counters[prefix + "transitions"] = static_cast<double>(transitions.size());
    state.counters[prefix + "seconds"] = seconds;
    state.counters[prefix + "cpu_per_s"] = seconds > 0 ? cpu / seconds : 0;
    state.counters[prefix + "frames_per_s"] = seconds > 0 ? static_cast<double>(paints) / seconds : 0;
    state.counters[prefix + "p50_ms"] = percentile(all, 0.5);
    state.counters[prefix + "p99_ms"] = percentile(all, 0.99);
    state.counters[prefix + "worst_p99_ms"] = worst;
    state.counters[prefix + "layouts_per_frame"] = static_cast<double>(layouts) / frames;
    state.counters[prefix + "resizes_per_frame"] = static_cast<double>(resizes) / frames;
    state.counters[prefix + "moves_per_frame"] = static_cast<double>(moves) / frames;
    state.counters[prefix + "restacks_per_frame"] = static_cast<double>(restacks) / frames;
}

enum class Edition { Nexel, NexelFirmware, Vireo, Ostra };

// Stands between the flow and the coordinator and notes each pane put on screen.
struct FlowWatch final : QVBoardingFlowDelegate {
    std::weak_ptr<QVTamrinBoarding> boarding;
    std::shared_ptr<QVBoardingPane> shown;
    bool ended = false;
    void willShowPaneForFlowCompletion(const std::shared_ptr<QVBoardingPane>& pane, QVBoardingFlow& flow,
                                       std::function<void()> completion) override {
        if (const auto b = boarding.lock()) b->willShowPaneForFlowCompletion(pane, flow, std::move(completion));
    }
    void didShowPaneForFlow(const std::shared_ptr<QVBoardingPane>& pane, QVBoardingFlow& flow) override {
        if (!pane->shouldAutoProgress()) shown = pane;
        if (const auto b = boarding.lock()) b->didShowPaneForFlow(pane, flow);
    }
    void flowDidEnd(QVBoardingFlow& flow) override {
        ended = true;
        if (const auto b = boarding.lock()) b->flowDidEnd(flow);
    }
};

struct NoDelegate final : QVTamrinBoardingDelegate {
    void boardingDidReachDiscovery(QVTamrinBoarding&) override {}
};

// A first-time coordinator of the edition with the real panes and no display device plugged.
struct FlowUnderTest {
    std::shared_ptr<NoDelegate> delegate = std::make_shared<NoDelegate>();
    std::shared_ptr<FlowWatch> watch = std::make_shared<FlowWatch>();
    std::shared_ptr<QVTamrinBoarding> boarding;

    explicit FlowUnderTest(Edition edition) {
        QVTamrinBoarding::resetOnceTokensForTesting();
        QVTamrinBoarding::Product product;
        product.nexelView = edition == Edition::Nexel || edition == Edition::NexelFirmware;
        product.quillonVireo = edition == Edition::Vireo;
        product.quillonOstra = edition == Edition::Ostra;
        QVBoardingEdition::setCurrent(QVBoardingEdition{product.nexelView, product.quillonVireo});
        // A computer that never set the device up (the suite of an earlier run marked it).
        JXLauncherPreferences::defaultPreferences().setHasSetupNexel(false);
        JXLauncherPreferences::defaultPreferences().setNexelNeedsFirmwareUpdate(edition == Edition::NexelFirmware);
        boarding = QVTamrinBoarding::create(delegate, true, std::move(product));
        watch->boarding = boarding;
        if (boarding->flow()) boarding->flow()->setDelegate(watch);
    }
    ~FlowUnderTest() {
        boarding.reset();
        QVBoardingEdition::setCurrent(std::nullopt);
    }

    // Runs until the flow rests on a pane other than from; false after 20 s.
    bool settle(const std::shared_ptr<QVBoardingPane>& from) {
        runFor(20s, [&] { return watch->ended || (watch->shown && watch->shown != from); });
        return watch->shown && watch->shown != from;
    }

    // Opens the window, then presses next on each pane up to the connect pane; the plug pane is
    // left by plugging the device, the set-up pane once its suite succeeded.
    std::vector<Transition> run(BenchDisplay& d, JXDeviceSimulator& device, std::vector<std::string>* shownClasses) {
        std::vector<Transition> transitions;
        if (!boarding->flow()) return transitions;
        const auto measure = [&](const std::function<void()>& action) {
            const auto from = watch->shown;
            d.counter->clear();
            const double cpu0 = cpuNow(d);
            const auto start = SteadyClock::now();
            action();
            const bool moved = settle(from);
            Transition t = transitionSince(*d.counter, start, cpuNow(d) - cpu0);
            if (!moved) return false;
            t.to = watch->shown->paneClassName();
            transitions.push_back(std::move(t));
            if (shownClasses) shownClasses->push_back(watch->shown->paneClassName());
            return true;
        };
        if (!measure([&] { boarding->showWindow(); })) return transitions;
        while (watch->shown && !watch->shown->isDiscoveryPane()) {
            const auto pane = std::dynamic_pointer_cast<QVBoardingViewController>(watch->shown);
            if (!pane) break;
            if (pane->paneClassName() == "JXPlugViewController") {
                if (!measure([&] { device.plug(JXDeviceProxy::IdentityUSBC); })) break;
                continue;
            }
            if (const auto setup = std::dynamic_pointer_cast<JXDeviceSetupViewController>(pane)) {
                runFor(20s, [&] { return setup->didSucceed(); });
                if (!setup->didSucceed()) break;
            }
            if (!measure([&] { pane->nextButtonAction(); })) break;
        }
        return transitions;
    }
};

// The baseline: the same panes' views in a QStackedWidget, each switch fading the leaving page
// out and the next in over the duration of the matching measured transition.
std::vector<Transition> runBaseline(BenchDisplay& d, Platform::Size size, const std::vector<std::string>& classes,
                                    const std::vector<Transition>& measured) {
    const auto factory = QVTamrinBoardingPaneFactory::standard();
    std::vector<QVTamrinBoardingPaneFactory::Pane> panes;
    QStackedWidget stack;
    stack.setWindowFlag(Qt::FramelessWindowHint);
    stack.resize(static_cast<int>(size.width), static_cast<int>(size.height));
    for (const auto& name : classes) {
        auto pane = name == "JXDeviceSetupViewController" ? factory->deviceSetupPane(nullptr) : factory->paneWithClassName(name);
        std::unique_ptr<QWidget> view = pane ? pane->takeView() : nullptr;
        if (!view) view = std::make_unique<QWidget>();
        // Parts that wait at alpha 0 draw nothing; hidden instead, they leave the page's fade the
        // only opacity effect (Qt cannot paint an effect inside another one).
        for (auto* effect : view->findChildren<QGraphicsOpacityEffect*>()) {
            auto* widget = qobject_cast<QWidget*>(effect->parent());
            if (!widget || effect->opacity() > 0) continue;
            widget->hide();
            widget->setGraphicsEffect(nullptr);
        }
        stack.addWidget(view.release());
        if (pane) panes.push_back(std::move(pane));
    }
    stack.show();
    runFor(300ms, [] { return false; });

    std::vector<Transition> transitions;
    for (int index = 1; index < stack.count(); ++index) {
        const double duration = index < static_cast<int>(measured.size()) ? measured[static_cast<std::size_t>(index)].seconds : 0.5;
        const int halfMs = std::max(1, static_cast<int>(duration * 500));
        d.counter->clear();
        const double cpu0 = cpuNow(d);
        const auto start = SteadyClock::now();
        bool done = false;
        // Fades the page from one opacity to the other, then drops the effect and goes on.
        const auto fade = [&stack, halfMs](QWidget* page, double from, double to, std::function<void()> then) {
            auto* effect = new QGraphicsOpacityEffect(page);
            page->setGraphicsEffect(effect);
            auto* animation = new QPropertyAnimation(effect, "opacity", &stack);
            animation->setDuration(halfMs);
            animation->setStartValue(from);
            animation->setEndValue(to);
            QObject::connect(animation, &QPropertyAnimation::finished, &stack, [page, then = std::move(then)] {
                page->setGraphicsEffect(nullptr);
                then();
            });
            animation->start(QAbstractAnimation::DeleteWhenStopped);
        };
        fade(stack.currentWidget(), 1.0, 0.0, [&, index] {
            stack.setCurrentIndex(index);
            fade(stack.currentWidget(), 0.0, 1.0, [&done] { done = true; });
        });
        runFor(20s, [&] { return done; });
        Transition t = transitionSince(*d.counter, start, cpuNow(d) - cpu0);
        t.to = classes[static_cast<std::size_t>(index)];
        transitions.push_back(std::move(t));
    }
    stack.hide();
    return transitions;
}

void FirstTimeFlow(benchmark::State& state, Edition edition) {
    auto& d = display();
    if (!d.ready) return state.SkipWithError("Xvfb did not come up");
    for (auto _ : state) {
        std::vector<std::string> classes;
        std::vector<Transition> transitions;
        Platform::Size size{};
        JXDeviceSimulator device(JXDeviceCore::shared().store());
        device.unplug();
        {
            FlowUnderTest flow(edition);
            transitions = flow.run(d, device, &classes);
            if (flow.boarding->splashWC()) size = flow.boarding->splashWC()->windowSize();
            if (!flow.watch->shown || !flow.watch->shown->isDiscoveryPane()) {
                state.SkipWithError("the flow did not reach the connect pane");
                break;
            }
            flow.boarding->closeWindow();
            runFor(500ms, [] { return false; });
        }
        device.unplug();
        report(state, "", transitions);
        report(state, "base_", runBaseline(d, size, classes, transitions));
        // Each pane reached, with its transition's p99 interval (ms).
        std::string path;
        for (const auto& t : transitions)
            path += (path.empty() ? "" : ">") + t.to + "(" + std::to_string(static_cast<int>(percentile(t.intervalsMs, 0.99) + 0.5)) + ")";
        state.SetLabel(path);
    }
}

void ClosedFlowWindow(benchmark::State& state, bool clearPixmapCache) {
    auto& d = display();
    if (!d.ready) return state.SkipWithError("Xvfb did not come up");
    for (auto _ : state) {
        JXDeviceSimulator device(JXDeviceCore::shared().store());
        device.unplug();
        FlowUnderTest flow(Edition::Nexel);
        flow.run(d, device, nullptr);
        if (!flow.watch->shown || !flow.watch->shown->isDiscoveryPane()) {
            state.SkipWithError("the flow did not reach the connect pane");
            break;
        }
        flow.boarding->closeWindow();
        if (clearPixmapCache) QPixmapCache::clear();
        // The window's fade and the posted release settle first.
        runFor(500ms, [] { return false; });
        d.counter->clear();
        const double cpu0 = thisProcessCpuSeconds();
        const double xvfb0 = processCpuSeconds(d.xvfb);
        // The 20 s window with a second on each side; quiet_ticks counts only what runs inside it.
        auto quiet = observeQuietWindow(1s, 20s);
        runFor(22s, [] { return false; });
        const ThreadsRun inside = quiet.get();
        const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
        state.counters["paints"] = static_cast<double>(d.counter->paints.size());
        state.counters["ticks"] = (thisProcessCpuSeconds() - cpu0) * ticksPerSecond;
        state.counters["xvfb_ticks"] = (processCpuSeconds(d.xvfb) - xvfb0) * ticksPerSecond;
        state.counters["quiet_ticks"] = static_cast<double>(inside.ns) * ticksPerSecond / 1e9;
        state.counters["quiet_slices"] = static_cast<double>(inside.slices);
        device.unplug();
    }
}

BENCHMARK_CAPTURE(FirstTimeFlow, Nexel, Edition::Nexel)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FirstTimeFlow, NexelFirmwareUpdate, Edition::NexelFirmware)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FirstTimeFlow, Vireo, Edition::Vireo)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FirstTimeFlow, Ostra, Edition::Ostra)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ClosedFlowWindow, AsIs, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ClosedFlowWindow, PixmapCacheCleared, true)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
