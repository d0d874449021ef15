// Where a captured frame's time goes before the codec has it, on the frame-ring engine's CPU back
// end: the difference against the frame before (diff_ms), the read-back of the changed area
// (copy_ms) and the paste of the changes into the codec's frame (paste_ms), for a scroll that
// changes every tile of a 1080p or 4K screen. Each stage is timed per frame; the counters are the
// medians over the run, steadier than means on a loaded machine.
#include <DravelCodec/Compressor.h>
#include <DravelCodec/Frame.h>
#include <DravelCodec/QVBoundedQueue.h>
#include <DravelCodec/TileScheduler.h>
#include <DravelGPU/QVFrameDiffer.h>
#include <Platform/Display/PixelBuffer.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

uint64_t topRate(void*) {
    return 104'857'600;
}

// A page of dark glyph boxes on white, shown from row offset on: two offsets a text line apart
// differ in every tile.
std::shared_ptr<Platform::Display::PixelBuffer> textPage(uint64_t width, uint64_t height, uint64_t offset) {
    auto buffer = Platform::Display::PixelBuffer::create(width, height);
    std::mt19937 random(7);
    std::vector<uint32_t> page(width * (height + offset), 0xFFFFFFFFu);
    for (uint64_t line = 0; (line + 1) * 18 < height + offset; ++line)
        for (uint64_t x = 24; x + 8 < width - 24; x += 8)
            if (random() % 5 != 0)
                for (uint64_t y = line * 18 + 4; y < line * 18 + 14; ++y)
                    for (uint64_t xx = x; xx < x + 6; ++xx) page[y * width + xx] = 0xFF202020u;
    for (uint64_t y = 0; y < height; ++y)
        std::memcpy(buffer->row(y), page.data() + (y + offset) * width, width * 4);
    return buffer;
}

// The paste as the engine does it: shared out over the compressor's workers where it can be.
template <class Differ>
bool paste(Differ& differ, Codec::Frame& frame, const QVFrameDiffer::Outcome& outcome, uint32_t generation,
           Codec::Compressor* compressor) {
    if constexpr (requires { differ.paste(frame, outcome, generation, Codec::Coord{}, compressor); })
        return differ.paste(frame, outcome, generation, Codec::Coord{}, compressor);
    else
        return differ.paste(frame, outcome, generation, Codec::Coord{});
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
    return values[values.size() / 2];
}

void CaptureStages(benchmark::State& state) {
    const uint64_t height = uint64_t(state.range(0)), width = height * 16 / 9;
    const QVDimension_t size = QVDimensionMake(width, height);
    auto differ = QVFrameDiffer::create(1, width, height, {}, nullptr);
    if (!differ) return state.SkipWithError("no CPU back end");
    auto frame = Codec::Frame::create(size);
    auto estimator = std::make_shared<Codec::TileEstimator>();
    auto scheduler = std::make_shared<Codec::TileScheduler>(size, estimator);
    scheduler->setBytesPerSecondCallback(topRate, nullptr);
    QVBoundedQueue* queue = QVBoundedQueue_New(QVCpuCount() + 25);
    auto compressor = std::make_unique<Codec::Compressor>(size, Codec::CompressorSubsystems{estimator, scheduler, nullptr, nullptr},
                                                          queue);
    const std::shared_ptr<Platform::Display::PixelBuffer> steps[2] = {textPage(width, height, 0),
                                                                      textPage(width, height, 18)};
    std::vector<double> diff, copy, pasted, total;
    uint32_t generation = 1;
    for (auto _ : state) {
        const auto start = Clock::now();
        QVFrameDiffer::Outcome outcome;
        if (!differ->difference(*steps[generation % 2], &outcome)) return state.SkipWithError("refused");
        const auto pasteStart = Clock::now();
        if (outcome.changed) paste(*differ, *frame, outcome, generation, compressor.get());
        const auto end = Clock::now();
        differ->finishFrame();
        ++generation;
        diff.push_back(std::chrono::duration<double, std::milli>(outcome.diffTime).count());
        copy.push_back(std::chrono::duration<double, std::milli>(outcome.copyTime).count());
        pasted.push_back(std::chrono::duration<double, std::milli>(end - pasteStart).count());
        total.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    state.counters["diff_ms"] = median(diff);
    state.counters["copy_ms"] = median(copy);
    state.counters["paste_ms"] = median(pasted);
    state.counters["total_ms"] = median(total);
    compressor.reset();
    QVBoundedQueue_Free(queue);
}

BENCHMARK(CaptureStages)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
