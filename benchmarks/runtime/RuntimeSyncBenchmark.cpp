// Runtime sync and storage on the top edition's tree:
// - the diff of the whole tree against its mirror with one changed leaf, beside building the
//   whole network form (what a naive resend of everything would cost);
// - a save's cost on the main thread (building the representation and handing it to the
//   writer), beside a synchronous serialise + write + fsync of the same file.
#include <RuntimeSystem_v2/QVRuntimeStorage.h>
#include <RuntimeSystem_v2/QVRuntimeStorageWriter.h>
#include <RuntimeSystem_v2/QVRuntimeSystemStorage.h>
#include <RuntimeSystem_v2/QVRuntimeSystemSync.h>
#include <RuntimeSystem_v2/XRGlobal.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

namespace {

std::shared_ptr<XRGlobal> changedTree() {
    auto tree = QVRuntimeSystem::initWithIdentifier<XRGlobal>("G");
    tree->video()->computeMode()->setValue(2);
    tree->connectivity()->officeMode()->setValue(true);
    return tree;
}

void BM_SyncDiffOneChangedLeaf(benchmark::State& state) {
    auto tree = QVRuntimeSystem::initWithIdentifier<XRGlobal>("G");
    const auto mirror = *networkPlistRepresentationForPropertyTruth(*tree, 0);
    tree->drawing()->pressure()->customPressureCurve()->label()->setValue(std::string("mine"));
    for (auto _ : state) {
        auto diff = syncDiffForRemoteSystemState(*tree, mirror);
        benchmark::DoNotOptimize(diff);
    }
    state.counters["limit_us"] = 50;
}
BENCHMARK(BM_SyncDiffOneChangedLeaf)->Unit(benchmark::kMicrosecond);

// Baseline: the whole network form, as resending everything would build it.
void BM_SyncWholeNetworkForm(benchmark::State& state) {
    auto tree = QVRuntimeSystem::initWithIdentifier<XRGlobal>("G");
    for (auto _ : state) {
        auto form = networkPlistRepresentationForPropertyTruth(*tree, 0);
        benchmark::DoNotOptimize(form);
    }
}
BENCHMARK(BM_SyncWholeNetworkForm)->Unit(benchmark::kMicrosecond);

std::filesystem::path scratchFile(const char* name) {
    auto folder = std::filesystem::temp_directory_path() / ("qv-runtime-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return folder / name;
}

// The main thread's part of a save: the representation, handed to the background writer.
void BM_StorageSaveMainThread(benchmark::State& state) {
    auto tree = changedTree();
    QVRuntimeStorageWriter writer(scratchFile("async.plist"));
    for (auto _ : state) {
        Platform::Plist::Dictionary file{{"RuntimeStorageVersion", Platform::Plist::Value(uint64_t(1))},
                                         {"G", Platform::Plist::Value(persistentPlistRepresentationForTruth(*tree, 2))}};
        writer.write(Platform::Plist::Value(std::move(file)));
    }
    writer.flush();
    state.counters["limit_ms"] = 0.5;
}
BENCHMARK(BM_StorageSaveMainThread)->Unit(benchmark::kMicrosecond);

// Baseline: the same file serialised and written with fsync on the calling thread.
void BM_StorageSaveSynchronous(benchmark::State& state) {
    auto tree = changedTree();
    const auto path = scratchFile("sync.plist");
    for (auto _ : state) {
        Platform::Plist::Dictionary file{{"RuntimeStorageVersion", Platform::Plist::Value(uint64_t(1))},
                                         {"G", Platform::Plist::Value(persistentPlistRepresentationForTruth(*tree, 2))}};
        auto bytes = Platform::Plist::writeBinary(Platform::Plist::Value(std::move(file)));
        QVRuntimeStorageWriter::writeFileAtomically(path, *bytes, nullptr);
    }
    std::error_code error;
    std::filesystem::remove_all(path.parent_path(), error);
}
BENCHMARK(BM_StorageSaveSynchronous)->Unit(benchmark::kMicrosecond);

}  // namespace
