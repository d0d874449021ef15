// The global runtime tree of the top tablet edition:
// - its whole property list (what sync and storage build on every change) beside a deep copy of
//   an equal Plist::Value, the floor any tree walk that produces a new value pays;
// - a leaf four levels down changed on the main thread, told to two observers of the root;
// - a 20-entry partial update applied to the root, as a sync message or a stored file does;
// - the bytes the tree keeps (a counting allocator), reported as a counter.
#include <RuntimeSystem_v2/XRGlobal.h>


#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int64_t> liveBytes{0};

}  // namespace

// Counting allocator: every allocation of the process, by its usable size.
void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    liveBytes.fetch_add(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    liveBytes.fetch_sub(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

namespace Plist = Platform::Plist;

std::shared_ptr<XRGlobal> tree() {
    return XRGlobal::globalSystem();
}

void BM_TreePlistValue(benchmark::State& state) {
    const auto root = tree();
    for (auto _ : state) benchmark::DoNotOptimize(root->plistValue());
    state.counters["entries"] = double(root->plistValue()->dictionary()->size());
}
BENCHMARK(BM_TreePlistValue);

// Baseline: a deep copy of a value equal to the tree's property list.
void BM_DeepCopyEqualPlistValue(benchmark::State& state) {
    const Plist::Value value = *tree()->plistValue();
    for (auto _ : state) {
        Plist::Value copy = value;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_DeepCopyEqualPlistValue);

class CountingObserver : public QVRuntimeObjectObserver {
public:
    void runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>&) override { ++calls; }
    int64_t calls = 0;
};

// G → drawing → pressure → customPressureCurve → label, changed on the main thread: the two root
// observers are told before the setter returns.
void BM_LeafChangeToRootObservers(benchmark::State& state) {
    const auto root = tree();
    auto first = std::make_shared<CountingObserver>();
    auto second = std::make_shared<CountingObserver>();
    root->addObserver(first);
    root->addObserver(second);
    const auto label = root->drawing()->pressure()->customPressureCurve()->label();
    const std::string names[2] = {"Curve A", "Curve B"};
    int64_t n = 0;
    for (auto _ : state) label->setValue(names[n++ & 1]);
    if (first->calls != n || second->calls != n) state.SkipWithError("observers were not told synchronously");
    root->removeObserver(first);
    root->removeObserver(second);
    label->resetToDefault();
}
BENCHMARK(BM_LeafChangeToRootObservers);

// Twenty leaves across the subsystems, alternating between two values so each update changes all.
Plist::Value partialUpdate(bool flip) {
    auto b = [&](bool v) { return Plist::Value(flip ? !v : v); };
    auto i = [&](int64_t v) { return Plist::Value(flip ? v + 1 : v); };
    return Plist::Value(Plist::Dictionary{
        {"battery", Plist::Dictionary{{"clientBatteryLevel", i(40)}, {"clientBatteryCharging", b(true)}}},
        {"connectivity", Plist::Dictionary{{"wifiEnabled", b(false)}, {"usbEnabled", b(false)}, {"officeMode", b(true)}}},
        {"drawing", Plist::Dictionary{{"strokePreviewEnabled", b(false)},
                                      {"strokePreviewLength", Plist::Value(flip ? 0.25f : 0.5f)},
                                      {"pressure", Plist::Dictionary{{"smoothingEnabled", b(false)},
                                                                     {"activePressureCurveIndex", i(1)}}}}},
        {"gesture", Plist::Dictionary{{"oneFingerTapEnabled", b(false)}, {"twoFingerTapEnabled", b(false)}}},
        {"keyboard", Plist::Dictionary{{"displayFunctionKeys", b(true)}}},
        {"video", Plist::Dictionary{{"computeMode", i(2)}, {"rateControlMode", i(1)}}},
        {"wicket", Plist::Dictionary{{"proportionalResize", b(false)},
                                     {"screenIdentifier", Plist::Value(flip ? "screen-a" : "screen-b")}}},
        {"workspace", Plist::Dictionary{{"visible", b(true)}, {"sidebarPosition", i(20)}, {"sidebarHidden", b(false)},
                                        {"ringCenterPoint", Plist::Value(flip ? "{10, 20}" : "{30, 40}")}}},
    });
}

void BM_PartialUpdate20Entries(benchmark::State& state) {
    const auto root = tree();
    const Plist::Value updates[2] = {partialUpdate(false), partialUpdate(true)};
    int64_t n = 0;
    for (auto _ : state) root->updateObjectPlistValues(updates[n++ & 1]);
    root->resetToDefault();
}
BENCHMARK(BM_PartialUpdate20Entries);

// The live bytes of one more tree, built after the process-wide one (so one-time caches and
// resources are not counted).
void BM_TreeMemory(benchmark::State& state) {
    tree();
    int64_t bytes = 0;
    for (auto _ : state) {
        const int64_t before = liveBytes.load();
        auto another = QVRuntimeSystem::initWithIdentifier<XRGlobal>("G");
        bytes = liveBytes.load() - before;
        benchmark::DoNotOptimize(another);
    }
    state.counters["tree_KiB"] = double(bytes) / 1024.0;
    state.counters["limit_KiB"] = 512;
}
BENCHMARK(BM_TreeMemory)->Iterations(1);

}  // namespace
