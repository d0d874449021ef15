// The main of a benchmark that reads shipped resources: the bundle is set before anything runs.
#include <Platform/Base/Bundle.h>

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    Platform::Bundle::setMainBundlePathForTesting(QV_BENCH_BUNDLE);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
