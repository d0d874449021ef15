// Full-frame encoding through the compressor against TurboJPEG on the same frames, in one run.
//
// A frame is laid out from the generated screen corpus (512x512 screens of text, interface,
// gradient and photo content side by side) at 1920x1080 or 3840x2160, every tile changed. The
// codec's time covers what the capture path pays per frame: pasting the frame, planning, cutting
// and encoding every tile on the tile workers, and queueing them while a consumer thread drains
// and frees the output queue. The baseline is what a user would do instead with the same number
// of threads: TurboJPEG compressing the whole frame as one horizontal band per thread, each with
// its own handle and preallocated buffer. Reported: latency per frame, tiles/s (64x64 tiles of
// the frame for both), bytes per frame, PSNR of the decoded frame; for the rate-driven scheduler
// also its budget per frame.

#include "ScreenCorpus.h"

#include <DravelCodec/Compressor.h>
#include <DravelCodec/DummyScheduler.h>
#include <DravelCodec/Frame.h>
#include <DravelCodec/QVFrameState.h>
#include <DravelCodec/QVTileCoder.h>
#include <DravelCodec/QVBlockUtils.h>
#include <DravelCodec/QVDecoder.h>
#include <DravelCodec/QVEncoder.h>
#include <DravelCodec/ThreadPool.h>

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/resource.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace CodecBench;

struct Screen {
    uint32_t width, height;
    std::vector<uint8_t> bgra;
};

// Screen content in 512x512 regions, text and interface most often.
const Screen& screenOf(uint32_t width, uint32_t height) {
    static std::vector<std::unique_ptr<Screen>> made;
    for (const auto& s : made)
        if (s->width == width && s->height == height) return *s;
    static const std::vector<CorpusTile> corpus = makeScreenCorpus();
    const ContentKind pattern[6] = {ContentKind::Text, ContentKind::Interface, ContentKind::Text,
                                    ContentKind::Photo, ContentKind::Interface, ContentKind::Gradient};
    auto screen = std::make_unique<Screen>(Screen{width, height, std::vector<uint8_t>(size_t(width) * height * 4)});
    for (uint32_t ty = 0; ty * 64 < height; ++ty)
        for (uint32_t tx = 0; tx * 64 < width; ++tx) {
            const ContentKind kind = pattern[(tx / 8 + 3 * (ty / 8)) % 6];
            const size_t index = size_t(kind) * 64 + (ty % 8) * 8 + tx % 8;
            const uint32_t columns = std::min(64u, width - tx * 64), rows = std::min(64u, height - ty * 64);
            QVPaste(tx * 64, int32_t(ty * 64), columns, rows, 256, size_t(width) * 4, corpus[index].bgra.data(),
                    screen->bgra.data());
        }
    made.push_back(std::move(screen));
    return *made.back();
}

double psnr(const uint8_t* a, const uint8_t* b, size_t pixels) {
    double sum = 0;
    for (size_t i = 0; i < pixels * 4; ++i) {
        if (i % 4 == 3) continue;
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / (double(pixels) * 3);
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

bool setUpCodec() {
    static const bool ready = QVEncoderGlobalInit((std::string(CODEC_RESOURCE_DIR) + "/qtables.json").c_str());
    return ready;
}

uint64_t rateOf(void* context) {
    return *static_cast<uint64_t*>(context);
}

// The compressor with its output queue drained by a consumer thread, as the video service's
// meter thread does. Optionally keeps the tiles of one frame for a quality check.
class Pipeline {
public:
    Pipeline(const Screen& screen, uint32_t threads, std::shared_ptr<Codec::TileScheduler> scheduler,
             std::shared_ptr<Codec::TileEstimator> estimator)
        : m_size(QVDimensionMake(screen.width, screen.height)),
          m_queue(QVBoundedQueue_New(QVCpuCount() + 25)),
          m_frame(Codec::Frame::create(m_size)) {
        m_compressor = std::make_unique<Codec::Compressor>(
            m_size, Codec::CompressorSubsystems{std::move(estimator), std::move(scheduler), nullptr, nullptr}, m_queue,
            threads);
        const QVFrameNumTiles grid = m_frame->numTiles();
        m_diff = QVFrameDiff_NewWithValue(4096, grid.tilesX, grid.tilesY);
        m_consumer = std::thread([this] {
            pthread_setname_np(pthread_self(), "QVTileConsumer");
            // Everything waiting at once, as a consumer that keeps up should take it.
            void* items[64];
            while (const uint32_t count = QVBoundedQueue_DequeueBatch(m_queue, items, 64)) {
                for (uint32_t i = 0; i < count; ++i) {
                    auto* tile = static_cast<QVCompressedTile*>(items[i]);
                    m_bytes.fetch_add(tile->length, std::memory_order_relaxed);
                    if (m_keep.load(std::memory_order_acquire)) {
                        std::lock_guard<std::mutex> lock(m_keptMutex);
                        m_kept.emplace_back(tile->data, tile->data + tile->length);
                    }
                    QVCompressedTileFree(tile);
                }
                m_taken.fetch_add(count, std::memory_order_release);
            }
        });
    }
    ~Pipeline() {
        m_compressor.reset();
        QVBoundedQueue_Close(m_queue);
        m_consumer.join();
        QVFrameDiff_Free(m_diff);
        QVBoundedQueue_Free(m_queue);
    }

    void encode(const Screen& screen, uint32_t generation) {
        m_compressor->compressUpdate(m_frame, screen.bgra.data(), Codec::Coord{0, 0}, m_size, generation, Codec::Coord{},
                                     m_diff, nullptr, nullptr);
    }

    // Encodes one frame, waits for the consumer to take every tile, and decodes them.
    double decodedPsnr(const Screen& screen) {
        m_keep = true;
        const uint64_t start = taken();
        encode(screen, 1);
        waitUntilTaken(start + tiles());
        m_keep = false;
        const QVDravelFrameFormat format = QVDravelFrameFormatMake(screen.width, screen.height, screen.width * 4);
        QVDecoder* decoder = QVDecoderCreate(format, format);
        std::vector<uint8_t> decoded;
        QVDecoderSetFrameDecodedCallback(
            decoder,
            [](const uint8_t* pixels, uint64_t length, void* context) {
                static_cast<std::vector<uint8_t>*>(context)->assign(pixels, pixels + length);
            },
            &decoded);
        std::lock_guard<std::mutex> lock(m_keptMutex);
        std::vector<const uint8_t*> data;
        std::vector<uint32_t> lengths;
        for (const auto& t : m_kept) {
            data.push_back(t.data());
            lengths.push_back(uint32_t(t.size()));
        }
        QVDecoderPushTiles(decoder, data.data(), lengths.data(), uint32_t(data.size()));
        QVDecoderFree(decoder);
        m_kept.clear();
        return decoded.size() == screen.bgra.size() ? psnr(screen.bgra.data(), decoded.data(), size_t(screen.width) * screen.height)
                                                    : 0.0;
    }

    uint64_t takeBytes() { return m_bytes.exchange(0); }
    uint64_t taken() const { return m_taken.load(std::memory_order_acquire); }
    // Every frame here changes every tile, so a frame is consumed once all its tiles are.
    void waitUntilTaken(uint64_t count) const {
        while (taken() < count) std::this_thread::yield();
    }
    uint32_t tiles() const { return m_frame->numTiles().tilesX * m_frame->numTiles().tilesY; }
    QVBoundedQueueStats queueStats() const { return QVBoundedQueue_Stats(m_queue); }

private:
    QVDimension_t m_size;
    QVBoundedQueue* m_queue;
    std::shared_ptr<Codec::Frame> m_frame;
    std::unique_ptr<Codec::Compressor> m_compressor;
    QVFrameDiff* m_diff = nullptr;
    std::thread m_consumer;
    std::atomic<uint64_t> m_bytes{0};
    std::atomic<uint64_t> m_taken{0};
    std::atomic<bool> m_keep{false};
    std::mutex m_keptMutex;
    std::vector<std::vector<uint8_t>> m_kept;
};

uint32_t threadsArg(int64_t arg) {
    return arg > 0 ? uint32_t(arg) : QVCpuCount();
}

// Context switches of the whole process (every thread, voluntary and not) so far.
uint64_t contextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return uint64_t(usage.ru_nvcsw) + uint64_t(usage.ru_nivcsw);
}

// Page faults of the whole process (memory touched for the first time) so far.
uint64_t pageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return uint64_t(usage.ru_minflt) + uint64_t(usage.ru_majflt);
}

// CPU time of the whole process (every thread, user and system) so far, in milliseconds.
double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void runCodec(benchmark::State& state, const Screen& screen, uint32_t threads, Pipeline& pipeline, double quality) {
    pipeline.takeBytes();
    const uint64_t start = pipeline.taken();
    const QVBoundedQueueStats before = pipeline.queueStats();
    const uint64_t switchesBefore = contextSwitches();
    const uint64_t faultsBefore = pageFaults();
    const double cpuBefore = processCpuMs();
    uint32_t generation = 2;
    benchmark::IterationCount frame = 0;
    for (auto _ : state) {
        pipeline.encode(screen, generation++);
        // A frame may return with its last tiles still waiting for the consumer: the time
        // includes taking the last frame's.
        if (++frame == state.max_iterations) pipeline.waitUntilTaken(start + frame * pipeline.tiles());
    }
    // Bytes are counted by the consumer: let it take the last frame's tiles.
    pipeline.waitUntilTaken(start + state.iterations() * pipeline.tiles());
    const double frames = double(state.iterations());
    const QVBoundedQueueStats after = pipeline.queueStats();
    state.counters["threads"] = threads;
    // Process-wide context switches and the queue's wake-ups (each a futex wake) per frame.
    state.counters["ctxsw/frame"] = double(contextSwitches() - switchesBefore) / frames;
    state.counters["faults/frame"] = double(pageFaults() - faultsBefore) / frames;
    // Every thread's CPU time per frame: what the frame costs the machine, however it is spread.
    state.counters["cpu_ms/frame"] = (processCpuMs() - cpuBefore) / frames;
    state.counters["wakeups/frame"] = double(after.wakeUps - before.wakeUps) / frames;
    state.counters["consumer_sleeps/frame"] = double(after.consumerWaits - before.consumerWaits) / frames;
    state.counters["producer_sleeps/frame"] = double(after.producerWaits - before.producerWaits) / frames;
    state.counters["tiles/s"] = benchmark::Counter(frames * pipeline.tiles(), benchmark::Counter::kIsRate);
    state.counters["bytes/frame"] = double(pipeline.takeBytes()) / frames;
    state.counters["PSNR"] = quality;
}

// Fixed quality state: every tile of every frame at that state. Args: width, height, threads
// (0 = all cores), state.
void BM_CodecFixedState(benchmark::State& state) {
    if (!setUpCodec()) return state.SkipWithError("codec tables");
    const Screen& screen = screenOf(uint32_t(state.range(0)), uint32_t(state.range(1)));
    const uint32_t threads = threadsArg(state.range(2));
    const QVDimension_t size = QVDimensionMake(screen.width, screen.height);
    auto estimator = std::make_shared<Codec::TileEstimator>();
    auto scheduler = std::make_shared<Codec::DummyScheduler>(
        size, estimator, QVQQualityTupleFromQualityState(QVQualityState(state.range(3))));
    Pipeline pipeline(screen, threads, scheduler, estimator);
    runCodec(state, screen, threads, pipeline, pipeline.decodedPsnr(screen));
}

// The rate-driven scheduler at a link rate (MB/s): bytes per frame against its budget. Args:
// width, height, threads (0 = all cores), rate in MB/s.
void BM_CodecScheduled(benchmark::State& state) {
    if (!setUpCodec()) return state.SkipWithError("codec tables");
    const Screen& screen = screenOf(uint32_t(state.range(0)), uint32_t(state.range(1)));
    const uint32_t threads = threadsArg(state.range(2));
    uint64_t rate = uint64_t(state.range(3)) * 1'000'000;
    auto estimator = std::make_shared<Codec::TileEstimator>();
    auto scheduler = std::make_shared<Codec::TileScheduler>(QVDimensionMake(screen.width, screen.height), estimator);
    scheduler->setBytesPerSecondCallback(rateOf, &rate);
    Pipeline pipeline(screen, threads, scheduler, estimator);
    // Two frames first, outside timing, so the estimates have been sampled and merged.
    pipeline.encode(screen, 0);
    pipeline.encode(screen, 1);
    const double quality = pipeline.decodedPsnr(screen);
    runCodec(state, screen, threads, pipeline, quality);
    state.counters["budget"] = double(scheduler->getBytesPerFrame());
}

// The frame's tiles encoded one after another on this thread, with no compressor around them:
// what a one-thread compressor costs at the least. Args: width, height, threads (ignored: 1),
// state.
void BM_TileEncodesAlone(benchmark::State& state) {
    if (!setUpCodec()) return state.SkipWithError("codec tables");
    const Screen& screen = screenOf(uint32_t(state.range(0)), uint32_t(state.range(1)));
    const QVDimension_t size = QVDimensionMake(screen.width, screen.height);
    const QVQualityTuple quality = QVQQualityTupleFromQualityState(QVQualityState(state.range(3)));
    auto frame = Codec::Frame::create(size);
    frame->submitFrameUpdate(screen.bgra.data(), Codec::Coord{0, 0}, size, 1, Codec::Coord{});
    auto record = std::make_unique<QVTileI>();
    const QVFrameNumTiles grid = frame->numTiles();
    uint64_t bytes = 0;
    for (auto _ : state)
        for (uint32_t y = 0; y < grid.tilesY; ++y)
            for (uint32_t x = 0; x < grid.tilesX; ++x) {
                QVCompressedTile* cmp = Codec::encodeFrameTile(*frame, Codec::Coord{x, y}, quality, false, nullptr, *record);
                bytes += cmp ? cmp->length : 0;
                QVCompressedTileFree(cmp);
            }
    state.counters["threads"] = 1;
    state.counters["bytes/frame"] = double(bytes) / double(state.iterations());
}

// The frame as horizontal JPEG bands, one per thread, each with its own handles and buffer.
// Bands start on multiples of 16 rows so every band is whole MCUs but the last.
struct JpegBands {
    struct Band {
        tjhandle encoder = tjInitCompress();
        tjhandle decoder = tjInitDecompress();
        unsigned char* buffer = nullptr;
        unsigned long capacity = 0, size = 0;
        uint32_t y0 = 0, rows = 0;
    };
    const Screen& screen;
    int subsampling, quality;
    std::vector<Band> band;
    ThreadPool pool;

    JpegBands(const Screen& s, uint32_t threads, int sub, int q)
        : screen(s), subsampling(sub), quality(q), band(threads), pool(threads, "jpeg-band") {
        const uint32_t bandRows = (screen.height / threads + 15) / 16 * 16;
        for (uint32_t b = 0; b < threads; ++b) {
            band[b].y0 = std::min(screen.height, b * bandRows);
            band[b].rows = std::min(bandRows, screen.height - band[b].y0);
            band[b].capacity = tjBufSize(int(screen.width), int(std::max(band[b].rows, 1u)), subsampling);
            band[b].buffer = tjAlloc(int(band[b].capacity));
        }
    }
    ~JpegBands() {
        for (auto& bd : band) {
            tjFree(bd.buffer);
            tjDestroy(bd.encoder);
            tjDestroy(bd.decoder);
        }
    }
    JpegBands(const JpegBands&) = delete;
    JpegBands& operator=(const JpegBands&) = delete;

    // Runs job(band) for every non-empty band on the pool; false when any job failed.
    template <class Job>
    bool forEachBand(Job job) {
        std::vector<std::future<bool>> done;
        for (auto& bd : band)
            if (bd.rows) done.push_back(pool.enqueue([&bd, job] { return job(bd); }));
        bool ok = true;
        for (auto& f : done) ok &= f.get();
        return ok;
    }
    bool compress() {
        return forEachBand([this](Band& bd) {
            bd.size = bd.capacity;
            return tjCompress2(bd.encoder, screen.bgra.data() + size_t(bd.y0) * screen.width * 4, int(screen.width),
                               int(screen.width) * 4, int(bd.rows), TJPF_BGRX, &bd.buffer, &bd.size, subsampling,
                               quality, TJFLAG_NOREALLOC) == 0;
        });
    }
    bool decompress(uint8_t* out) {
        return forEachBand([this, out](Band& bd) {
            return tjDecompress2(bd.decoder, bd.buffer, bd.size, out + size_t(bd.y0) * screen.width * 4,
                                 int(screen.width), int(screen.width) * 4, int(bd.rows), TJPF_BGRX, 0) == 0;
        });
    }
    uint64_t bytes() const {
        uint64_t sum = 0;
        for (const auto& bd : band) sum += bd.rows ? bd.size : 0;
        return sum;
    }
};

double frameTiles(const Screen& screen) {
    return std::ceil(screen.width / 64.0) * std::ceil(screen.height / 64.0);
}

// TurboJPEG on the same frame, one band of rows per thread. Args: width, height, threads
// (0 = all cores), subsampling (0 = 4:4:4, 2 = 4:2:0), quality.
void BM_TurboJpegBands(benchmark::State& state) {
    const Screen& screen = screenOf(uint32_t(state.range(0)), uint32_t(state.range(1)));
    const uint32_t threads = threadsArg(state.range(2));
    JpegBands bands(screen, threads, state.range(3) == 0 ? TJSAMP_444 : TJSAMP_420, int(state.range(4)));
    // Quality of the decoded bands, outside timing.
    bool ok = bands.compress();
    std::vector<uint8_t> decoded(screen.bgra.size());
    ok &= bands.decompress(decoded.data());
    const double quality_dB = psnr(screen.bgra.data(), decoded.data(), size_t(screen.width) * screen.height);

    uint64_t bytes = 0;
    const uint64_t switchesBefore = contextSwitches();
    const double cpuBefore = processCpuMs();
    for (auto _ : state) {
        ok &= bands.compress();
        bytes += bands.bytes();
    }
    if (!ok) state.SkipWithError("TurboJPEG failed");
    const double frames = double(state.iterations());
    state.counters["threads"] = threads;
    state.counters["ctxsw/frame"] = double(contextSwitches() - switchesBefore) / frames;
    state.counters["cpu_ms/frame"] = (processCpuMs() - cpuBefore) / frames;
    state.counters["tiles/s"] = benchmark::Counter(frames * frameTiles(screen), benchmark::Counter::kIsRate);
    state.counters["bytes/frame"] = double(bytes) / frames;
    state.counters["PSNR"] = quality_dB;
}

// The parallel decoder on 1, 2, 4 or 8 cores (one worker each) against TurboJPEG decoding the
// same frame as one band per thread, interleaved in every iteration. The codec's tiles are
// encoded once at a fixed state; the decoder's time covers decoding and pasting the whole frame, in steady state; a new
// decoder's first frame is reported apart (first_push_ms).
// Args: width, height, threads (0 = all cores), state, JPEG subsampling (0 = 4:4:4, 2 = 4:2:0),
// JPEG quality.
void BM_DecoderAgainstJpegBands(benchmark::State& state) {
    if (!setUpCodec()) return state.SkipWithError("codec tables");
    const Screen& screen = screenOf(uint32_t(state.range(0)), uint32_t(state.range(1)));
    const uint32_t threads = threadsArg(state.range(2));
    const QVDimension_t size = QVDimensionMake(screen.width, screen.height);
    const QVQualityTuple quality = QVQQualityTupleFromQualityState(QVQualityState(state.range(3)));
    auto frame = Codec::Frame::create(size);
    frame->submitFrameUpdate(screen.bgra.data(), Codec::Coord{0, 0}, size, 1, Codec::Coord{});
    std::vector<std::vector<uint8_t>> tiles;
    auto record = std::make_unique<QVTileI>();
    const QVFrameNumTiles grid = frame->numTiles();
    for (uint32_t y = 0; y < grid.tilesY; ++y)
        for (uint32_t x = 0; x < grid.tilesX; ++x) {
            QVCreateTileI(int32_t(x), int32_t(y), nullptr, 1, x + 1 == grid.tilesX && y + 1 == grid.tilesY,
                          record.get());
            frame->getBufferTile(Codec::Coord{x, y}, &record->buffer);
            QVCompressedTile* cmp = QVEncodeTileI(record.get(), quality);
            if (!cmp) return state.SkipWithError("a tile did not encode");
            tiles.emplace_back(cmp->data, cmp->data + cmp->length);
            QVCompressedTileFree(cmp);
        }
    std::vector<const uint8_t*> data;
    std::vector<uint32_t> lengths;
    uint64_t bytes = 0;
    for (const auto& t : tiles) {
        data.push_back(t.data());
        lengths.push_back(uint32_t(t.size()));
        bytes += t.size();
    }
    const QVDravelFrameFormat format = QVDravelFrameFormatMake(screen.width, screen.height, screen.width * 4);
    QVDecoder* decoder = QVDecoderCreateWithThreadCount(format, format, threads);
    // The first frame is kept for the quality check, in memory written here, so that copy pays
    // no page faults of the benchmark's own.
    struct Kept {
        std::vector<uint8_t> pixels;
        bool filled = false;
    } kept{std::vector<uint8_t>(screen.bgra.size(), 0)};
    std::vector<uint8_t>& decoded = kept.pixels;
    QVDecoderSetFrameDecodedCallback(
        decoder,
        [](const uint8_t* pixels, uint64_t length, void* context) {
            auto* out = static_cast<Kept*>(context);
            if (out->filled || length != out->pixels.size()) return;
            std::memcpy(out->pixels.data(), pixels, length);
            out->filled = true;
        },
        &kept);
    JpegBands bands(screen, threads, state.range(4) == 0 ? TJSAMP_444 : TJSAMP_420, int(state.range(5)));
    bool ok = bands.compress();
    std::vector<uint8_t> jpegOut(screen.bgra.size());
    // First use, reported apart: a new decoder's first frame, and TurboJPEG's into fresh memory.
    const auto f0 = std::chrono::steady_clock::now();
    QVDecoderPushTiles(decoder, data.data(), lengths.data(), uint32_t(data.size()));
    const auto f1 = std::chrono::steady_clock::now();
    ok &= bands.decompress(jpegOut.data());
    const auto f2 = std::chrono::steady_clock::now();
    state.counters["first_push_ms"] = std::chrono::duration<double, std::milli>(f1 - f0).count();
    state.counters["jpeg_first_ms"] = std::chrono::duration<double, std::milli>(f2 - f1).count();
    const uint64_t switchesBefore = contextSwitches();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        QVDecoderPushTiles(decoder, data.data(), lengths.data(), uint32_t(data.size()));
        const auto t1 = std::chrono::steady_clock::now();
        ok &= bands.decompress(jpegOut.data());
        const auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const uint64_t switches = contextSwitches() - switchesBefore;
    QVDecoderFree(decoder);
    if (!ok || !kept.filled) return state.SkipWithError("a decoder failed");
    const double frames = double(state.iterations()), n = frameTiles(screen);
    state.counters["threads"] = threads;
    state.counters["ctxsw/frame"] = double(switches) / frames;  // both decoders' together
    state.counters["tiles/s"] = frames * n / ours;
    state.counters["jpeg_tiles/s"] = frames * n / theirs;
    state.counters["speed_vs_jpeg"] = theirs / ours;
    state.counters["bytes/frame"] = double(bytes);
    state.counters["jpeg_bytes/frame"] = double(bands.bytes());
    state.counters["PSNR"] = psnr(screen.bgra.data(), decoded.data(), size_t(screen.width) * screen.height);
    state.counters["jpeg_PSNR"] = psnr(screen.bgra.data(), jpegOut.data(), size_t(screen.width) * screen.height);
}

// Times are real (wall-clock) time, or the benchmark's own measure with manualTime.
void sizesAndThreads(benchmark::internal::Benchmark* b, const std::vector<std::vector<int64_t>>& extra,
                     bool manualTime = false, bool oneThread = false) {
    const std::vector<int64_t> counts = oneThread ? std::vector<int64_t>{1} : std::vector<int64_t>{1, 2, 4, 8};
    for (auto [w, h] : {std::pair<int64_t, int64_t>{1920, 1080}, {3840, 2160}})
        for (int64_t threads : counts)
            for (const auto& e : extra) {
                std::vector<int64_t> args = {w, h, threads};
                args.insert(args.end(), e.begin(), e.end());
                b->Args(args);
            }
    if (manualTime)
        b->UseManualTime();
    else
        b->UseRealTime();
    b->Unit(benchmark::kMillisecond)->MinTime(0.5);
}

// State 0 (full chroma) and state 2 ("1x Medium", the usual choice for a full-screen change on a
// fast link) against TurboJPEG 4:4:4 and 4:2:0.
BENCHMARK(BM_TileEncodesAlone)->Apply([](auto* b) { sizesAndThreads(b, {{0}, {2}}, false, true); });
// Three and five threads at 4K too: with the consumer, they fill a four- and a six-core machine.
BENCHMARK(BM_CodecFixedState)
    ->Apply([](auto* b) { sizesAndThreads(b, {{0}, {2}}); })
    ->Args({3840, 2160, 3, 2})
    ->Args({3840, 2160, 5, 2});
BENCHMARK(BM_TurboJpegBands)
    ->Apply([](auto* b) { sizesAndThreads(b, {{0, 90}, {2, 80}}); })
    ->Args({3840, 2160, 3, 2, 80})
    ->Args({3840, 2160, 5, 2, 80});
BENCHMARK(BM_DecoderAgainstJpegBands)->Apply([](auto* b) { sizesAndThreads(b, {{0, 0, 90}, {2, 2, 80}}, true); });
// 60 MB/s: a fast local link; 6 MB/s: a slow one.
BENCHMARK(BM_CodecScheduled)->Apply([](auto* b) { sizesAndThreads(b, {{60}, {6}}); });

}  // namespace

BENCHMARK_MAIN();
