// FastLZ compress and decompress throughput at both levels on text-like and screen-like input,
// with memcpy and (when built with it) zlib level 1 on the same bytes as baselines.
#include <FastLZ/fastlz.h>

#include "SampleData.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#if QV_BENCH_ZLIB
#include <zlib.h>
#endif

namespace {

using FastLZTest::Kind;

constexpr size_t kInputSize = 64 * 1024;

const std::vector<uint8_t>& input(Kind kind) {
    static const std::vector<uint8_t> text = FastLZTest::makeData(Kind::Text, kInputSize, 1);
    static const std::vector<uint8_t> screen = FastLZTest::makeData(Kind::Screen, kInputSize, 2);
    return kind == Kind::Text ? text : screen;
}

const char* label(Kind kind) { return kind == Kind::Text ? "text" : "screen"; }

void compress(benchmark::State& state, int level, Kind kind) {
    const auto& in = input(kind);
    std::vector<uint8_t> out(fastlz_bound(in.size()));
    int n = 0;
    for (auto _ : state) {
        n = fastlz_compress_level(level, in.data(), int(in.size()), out.data());
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.counters["ratio"] = double(n) / double(in.size());
    state.SetLabel(label(kind));
}

void decompress(benchmark::State& state, int level, Kind kind) {
    const auto& in = input(kind);
    std::vector<uint8_t> block(fastlz_bound(in.size()));
    block.resize(size_t(fastlz_compress_level(level, in.data(), int(in.size()), block.data())));
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        const int n = fastlz_decompress(block.data(), int(block.size()), out.data(), int(out.size()));
        benchmark::DoNotOptimize(n);
    }
    if (out != in) state.SkipWithError("round trip mismatch");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.SetLabel(label(kind));
}

void copyBaseline(benchmark::State& state, Kind kind) {
    const auto& in = input(kind);
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.SetLabel(label(kind));
}

#if QV_BENCH_ZLIB
void zlibCompressBaseline(benchmark::State& state, Kind kind) {
    const auto& in = input(kind);
    std::vector<uint8_t> out(compressBound(uLong(in.size())));
    uLongf n = 0;
    for (auto _ : state) {
        n = uLongf(out.size());
        compress2(out.data(), &n, in.data(), uLong(in.size()), 1);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.counters["ratio"] = double(n) / double(in.size());
    state.SetLabel(label(kind));
}

void zlibDecompressBaseline(benchmark::State& state, Kind kind) {
    const auto& in = input(kind);
    std::vector<uint8_t> block(compressBound(uLong(in.size())));
    uLongf blockSize = uLongf(block.size());
    compress2(block.data(), &blockSize, in.data(), uLong(in.size()), 1);
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        uLongf n = uLongf(out.size());
        uncompress(out.data(), &n, block.data(), blockSize);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.SetLabel(label(kind));
}

BENCHMARK_CAPTURE(zlibCompressBaseline, text, Kind::Text);
BENCHMARK_CAPTURE(zlibCompressBaseline, screen, Kind::Screen);
BENCHMARK_CAPTURE(zlibDecompressBaseline, text, Kind::Text);
BENCHMARK_CAPTURE(zlibDecompressBaseline, screen, Kind::Screen);
#endif

BENCHMARK_CAPTURE(compress, level1_text, 1, Kind::Text);
BENCHMARK_CAPTURE(compress, level2_text, 2, Kind::Text);
BENCHMARK_CAPTURE(compress, level1_screen, 1, Kind::Screen);
BENCHMARK_CAPTURE(compress, level2_screen, 2, Kind::Screen);
BENCHMARK_CAPTURE(decompress, level1_text, 1, Kind::Text);
BENCHMARK_CAPTURE(decompress, level2_text, 2, Kind::Text);
BENCHMARK_CAPTURE(decompress, level1_screen, 1, Kind::Screen);
BENCHMARK_CAPTURE(decompress, level2_screen, 2, Kind::Screen);
BENCHMARK_CAPTURE(copyBaseline, text, Kind::Text);
BENCHMARK_CAPTURE(copyBaseline, screen, Kind::Screen);

}  // namespace

BENCHMARK_MAIN();
