// Tile codec against libjpeg-turbo on generated screen content, in the same run.
//
// For each quality state 0-8: encode and decode throughput on one core (tiles/s, megapixels/s),
// bytes per tile and PSNR of the codec; beside it TurboJPEG on the same tiles (4:4:4 for state 0,
// 4:2:0 for the chroma-subsampled states) at the JPEG quality whose corpus PSNR is closest to
// the codec's. Both coders run interleaved in every iteration so drift affects them alike.

#include "ScreenCorpus.h"

#include <DravelCodec/CodecConfig.h>
#include <DravelCodec/QVFrameState.h>
#include <DravelCodec/QVHuffman.h>
#include <DravelCodec/QVQTables.h>
#include <DravelCodec/QVTileCoder.h>

#include <FastLZ/fastlz.h>
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace CodecBench;
using Clock = std::chrono::steady_clock;

constexpr double kTilePixels = kTileSide * kTileSide;

// Sum of squared differences over B, G and R.
double squaredError(const uint8_t* a, const uint8_t* b) {
    double sum = 0;
    for (size_t i = 0; i < kTileBytes; i += 4)
        for (size_t c = 0; c < 3; ++c) {
            const double d = double(a[i + c]) - double(b[i + c]);
            sum += d * d;
        }
    return sum;
}

double psnr(double squared, size_t tiles) {
    const double mse = squared / (double(tiles) * kTilePixels * 3);
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// --- the codec -------------------------------------------------------------------------------

struct TileRecord {
    std::unique_ptr<QVTileI> tile = std::make_unique<QVTileI>();
};

bool setUpCodec() {
    static const bool ready = [] {
        std::string error;
        const auto config = Codec::CodecConfig::fromPath(CODEC_RESOURCE_DIR "/qtables.json", &error);
        if (!config || !QVInitQTables(*config, &error)) {
            std::fprintf(stderr, "codec tables: %s\n", error.c_str());
            return false;
        }
        QVHuffInitEncode();
        QVHuffInitDecode();
        return true;
    }();
    return ready;
}

// Tile records made once, outside timing, as the compressor's workers keep theirs.
std::vector<TileRecord> makeRecords(const std::vector<CorpusTile>& corpus) {
    std::vector<TileRecord> records(corpus.size());
    for (size_t i = 0; i < corpus.size(); ++i)
        QVCreateTileI(int32_t(i % 8), int32_t(i / 8), corpus[i].bgra.data(), 1, false, records[i].tile.get());
    return records;
}

struct Encoded {
    std::vector<std::vector<uint8_t>> tiles;
    size_t bytes = 0;
    bool complete = true;  // every tile encoded
};

Encoded encodeAll(std::vector<TileRecord>& records, QVQualityTuple quality) {
    Encoded out;
    for (TileRecord& r : records) {
        QVCompressedTile* cmp = QVEncodeTileI(r.tile.get(), quality);
        if (!cmp) {
            out.complete = false;
            return out;
        }
        out.tiles.emplace_back(cmp->data, cmp->data + cmp->length);
        out.bytes += cmp->length;
        QVCompressedTileFree(cmp);
    }
    return out;
}

double decodeError(const Encoded& encoded, const std::vector<CorpusTile>& corpus) {
    auto scratch = std::make_unique<QVTileI>();
    double squared = 0;
    for (size_t i = 0; i < corpus.size(); ++i) {
        QVCreateTileI(0, 0, nullptr, 0, false, scratch.get());
        std::memset(QVBufferRGBAPlane(&scratch->buffer), 0, kTileBytes);
        QVDecodeTileI(encoded.tiles[i].data(), encoded.tiles[i].size(), scratch.get());
        squared += squaredError(corpus[i].bgra.data(), QVBufferRGBAPlane(&scratch->buffer));
    }
    return squared;
}

// --- TurboJPEG -------------------------------------------------------------------------------

class TurboJpeg {
public:
    TurboJpeg() : m_encoder(tjInitCompress()), m_decoder(tjInitDecompress()) {}
    ~TurboJpeg() {
        tjDestroy(m_encoder);
        tjDestroy(m_decoder);
    }
    TurboJpeg(const TurboJpeg&) = delete;
    TurboJpeg& operator=(const TurboJpeg&) = delete;

    // Encodes into a buffer sized for the worst case, so no allocation happens while timing.
    size_t encode(const uint8_t* bgra, int subsampling, int quality, std::vector<uint8_t>& out) {
        out.resize(tjBufSize(kTileSide, kTileSide, subsampling));
        unsigned char* buffer = out.data();
        unsigned long size = out.size();
        if (tjCompress2(m_encoder, bgra, kTileSide, kTileSide * 4, kTileSide, TJPF_BGRX, &buffer, &size, subsampling,
                        quality, TJFLAG_NOREALLOC) != 0)
            return 0;
        return size;
    }
    bool decode(const uint8_t* jpeg, size_t size, uint8_t* bgra) {
        return tjDecompress2(m_decoder, jpeg, static_cast<unsigned long>(size), bgra, kTileSide, kTileSide * 4, kTileSide,
                             TJPF_BGRX, 0) == 0;
    }

private:
    tjhandle m_encoder;
    tjhandle m_decoder;
};

// Bytes from the start-of-scan marker to the end: what a tile costs when the tables and frame
// header are shared out of band, as the codec's Q tables are.
size_t jpegScanBytes(const std::vector<uint8_t>& jpeg) {
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA)
        i += 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
    return i < jpeg.size() ? jpeg.size() - i : 0;
}

struct JpegSet {
    std::vector<std::vector<uint8_t>> tiles;  // each sized to its encoded length
    size_t bytes = 0;
    size_t scanBytes = 0;
    double psnr = 0;
};

JpegSet jpegAll(TurboJpeg& tj, const std::vector<CorpusTile>& corpus, int subsampling, int quality) {
    JpegSet set;
    std::vector<uint8_t> decoded(kTileBytes);
    double squared = 0;
    for (const CorpusTile& t : corpus) {
        std::vector<uint8_t> jpeg;
        jpeg.resize(tj.encode(t.bgra.data(), subsampling, quality, jpeg));
        tj.decode(jpeg.data(), jpeg.size(), decoded.data());
        squared += squaredError(t.bgra.data(), decoded.data());
        set.bytes += jpeg.size();
        set.scanBytes += jpegScanBytes(jpeg);
        set.tiles.push_back(std::move(jpeg));
    }
    set.psnr = psnr(squared, corpus.size());
    return set;
}

// --- the study: sizes, PSNR and the matching JPEG quality of every state, computed once -----

struct StateStudy {
    QVQualityTuple quality{};
    Encoded codec;
    double codecPsnr = 0;
    int jpegSubsampling = TJSAMP_444;
    int jpegQuality = 0;
    JpegSet jpeg;
};

struct Study {
    std::vector<CorpusTile> corpus;
    std::vector<TileRecord> records;
    StateStudy states[QVQualityStateCount];
    bool ok = false;
};

Study& study() {
    static Study s = [] {
        Study st;
        st.corpus = makeScreenCorpus();
        if (!setUpCodec()) return st;
        st.records = makeRecords(st.corpus);
        TurboJpeg tj;
        // JPEG PSNR over the corpus for every quality, once per subsampling.
        double curve[2][101] = {};
        const int subsamplings[2] = {TJSAMP_444, TJSAMP_420};
        for (int k = 0; k < 2; ++k)
            for (int q = 1; q <= 100; ++q) curve[k][q] = jpegAll(tj, st.corpus, subsamplings[k], q).psnr;
        for (QVQualityState s = 0; s < QVQualityStateCount; ++s) {
            StateStudy& ss = st.states[s];
            ss.quality = QVQQualityTupleFromQualityState(s);
            ss.codec = encodeAll(st.records, ss.quality);
            if (!ss.codec.complete) {
                std::fprintf(stderr, "state %u: a tile did not encode\n", s);
                return st;
            }
            ss.codecPsnr = psnr(decodeError(ss.codec, st.corpus), st.corpus.size());
            const int k = ss.quality.chroma ? 1 : 0;
            ss.jpegSubsampling = subsamplings[k];
            int best = 1;
            for (int q = 2; q <= 100; ++q)
                if (std::fabs(curve[k][q] - ss.codecPsnr) < std::fabs(curve[k][best] - ss.codecPsnr)) best = q;
            ss.jpegQuality = best;
            ss.jpeg = jpegAll(tj, st.corpus, ss.jpegSubsampling, best);
        }
        st.ok = true;
        return st;
    }();
    return s;
}

void addQualityCounters(benchmark::State& state, const StateStudy& ss, size_t tiles) {
    const double n = double(tiles);
    state.counters["bytes_per_tile"] = double(ss.codec.bytes) / n;
    state.counters["psnr"] = ss.codecPsnr;
    state.counters["jpeg_quality"] = ss.jpegQuality;
    state.counters["jpeg_bytes_per_tile"] = double(ss.jpeg.bytes) / n;
    state.counters["jpeg_scan_bytes_per_tile"] = double(ss.jpeg.scanBytes) / n;
    state.counters["jpeg_psnr"] = ss.jpeg.psnr;
    // Against the scan alone (tables shared) and against whole per-tile JPEG files.
    state.counters["bytes_ratio"] = double(ss.codec.bytes) / double(ss.jpeg.scanBytes);
    state.counters["bytes_ratio_files"] = double(ss.codec.bytes) / double(ss.jpeg.bytes);
}

void addSpeedCounters(benchmark::State& state, double ours, double theirs, size_t tiles) {
    const double codecTilesPerSecond = double(tiles) * double(state.iterations()) / ours;
    const double jpegTilesPerSecond = double(tiles) * double(state.iterations()) / theirs;
    state.counters["tiles_per_s"] = codecTilesPerSecond;
    state.counters["mpix_per_s"] = codecTilesPerSecond * kTilePixels / 1e6;
    state.counters["jpeg_tiles_per_s"] = jpegTilesPerSecond;
    state.counters["jpeg_mpix_per_s"] = jpegTilesPerSecond * kTilePixels / 1e6;
    state.counters["speed_ratio"] = codecTilesPerSecond / jpegTilesPerSecond;
}

// The study, or null after marking the benchmark failed.
Study* readyStudy(benchmark::State& state) {
    Study& st = study();
    if (st.ok) return &st;
    state.SkipWithError("codec set-up or encoding failed");
    return nullptr;
}

// Times one pass of the codec and one of TurboJPEG per iteration; the codec's time is the
// benchmark's time, both go into the counters.
template <class Ours, class Theirs>
void runInterleaved(benchmark::State& state, const Study& st, const StateStudy& ss, Ours ours, Theirs theirs) {
    double oursSeconds = 0, theirsSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ours();
        const auto t1 = Clock::now();
        theirs();
        const auto t2 = Clock::now();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        theirsSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetLabel(QVQualityStateToString(QVQualityState(state.range(0))));
    addSpeedCounters(state, oursSeconds, theirsSeconds, st.corpus.size());
    addQualityCounters(state, ss, st.corpus.size());
}

void BM_Encode(benchmark::State& state) {
    Study* st = readyStudy(state);
    if (!st) return;
    const StateStudy& ss = st->states[state.range(0)];
    TurboJpeg tj;
    std::vector<uint8_t> jpeg;
    runInterleaved(
        state, *st, ss,
        [&] {
            for (TileRecord& r : st->records) {
                QVCompressedTile* cmp = QVEncodeTileI(r.tile.get(), ss.quality);
                benchmark::DoNotOptimize(cmp);
                QVCompressedTileFree(cmp);
            }
        },
        [&] {
            for (const CorpusTile& t : st->corpus)
                benchmark::DoNotOptimize(tj.encode(t.bgra.data(), ss.jpegSubsampling, ss.jpegQuality, jpeg));
        });
}

void BM_Decode(benchmark::State& state) {
    Study* st = readyStudy(state);
    if (!st) return;
    const StateStudy& ss = st->states[state.range(0)];
    TurboJpeg tj;
    auto scratch = std::make_unique<QVTileI>();
    std::vector<uint8_t> decoded(kTileBytes);
    runInterleaved(
        state, *st, ss,
        [&] {
            for (const std::vector<uint8_t>& tile : ss.codec.tiles) {
                QVDecodeTileI(tile.data(), tile.size(), scratch.get());
                benchmark::DoNotOptimize(QVBufferRGBAPlane(&scratch->buffer)[0]);
            }
        },
        [&] {
            for (const std::vector<uint8_t>& jpeg : ss.jpeg.tiles)
                benchmark::DoNotOptimize(tj.decode(jpeg.data(), jpeg.size(), decoded.data()));
        });
}

// FastLZ alone on the coefficient streams of one state's tiles (recovered from their bodies):
// compress throughput and the bodies' share of the streams.
void BM_FastLZTileStreams(benchmark::State& state) {
    Study* st = readyStudy(state);
    if (!st) return;
    const StateStudy& ss = st->states[state.range(0)];
    std::vector<std::vector<uint8_t>> streams;
    size_t streamBytes = 0;
    for (const std::vector<uint8_t>& tile : ss.codec.tiles) {
        std::vector<uint8_t> stream(QVTileMaxDecodedStream);
        const int n = fastlz_decompress(tile.data() + QVTileHeaderSize, int(tile.size() - QVTileHeaderSize),
                                        stream.data(), int(stream.size()));
        if (n <= 0) {
            state.SkipWithError("a tile body did not decompress");
            return;
        }
        stream.resize(size_t(n));
        streamBytes += stream.size();
        streams.push_back(std::move(stream));
    }
    std::vector<uint8_t> out(fastlz_bound(QVTileMaxDecodedStream));
    size_t bodyBytes = 0;
    for (auto _ : state) {
        bodyBytes = 0;
        for (const std::vector<uint8_t>& stream : streams)
            bodyBytes += size_t(fastlz_compress_level(1, stream.data(), int(stream.size()), out.data()));
        benchmark::DoNotOptimize(bodyBytes);
    }
    state.SetLabel(QVQualityStateToString(QVQualityState(state.range(0))));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(streamBytes));
    state.counters["body_to_stream"] = double(bodyBytes) / double(streamBytes);
    state.counters["stream_bytes_per_tile"] = double(streamBytes) / double(streams.size());
}

// Bytes and PSNR of each content kind at each state, to show where the codec wins or loses.
void BM_ContentKinds(benchmark::State& state) {
    Study* ready = readyStudy(state);
    if (!ready) return;
    const Study& st = *ready;
    const StateStudy& ss = st.states[state.range(0)];
    const auto kind = ContentKind(state.range(1));
    for (auto _ : state) benchmark::DoNotOptimize(ss.codecPsnr);
    size_t tiles = 0, ourBytes = 0, jpegBytes = 0, jpegScan = 0;
    double ourError = 0, jpegError = 0;
    TurboJpeg tj;
    auto scratch = std::make_unique<QVTileI>();
    std::vector<uint8_t> decoded(kTileBytes);
    for (size_t i = 0; i < st.corpus.size(); ++i) {
        if (st.corpus[i].kind != kind) continue;
        ++tiles;
        ourBytes += ss.codec.tiles[i].size();
        jpegBytes += ss.jpeg.tiles[i].size();
        jpegScan += jpegScanBytes(ss.jpeg.tiles[i]);
        QVDecodeTileI(ss.codec.tiles[i].data(), ss.codec.tiles[i].size(), scratch.get());
        ourError += squaredError(st.corpus[i].bgra.data(), QVBufferRGBAPlane(&scratch->buffer));
        tj.decode(ss.jpeg.tiles[i].data(), ss.jpeg.tiles[i].size(), decoded.data());
        jpegError += squaredError(st.corpus[i].bgra.data(), decoded.data());
    }
    state.SetLabel(std::string(QVQualityStateToString(QVQualityState(state.range(0)))) + " " + contentKindName(kind));
    state.counters["bytes_per_tile"] = double(ourBytes) / double(tiles);
    state.counters["psnr"] = psnr(ourError, tiles);
    state.counters["jpeg_bytes_per_tile"] = double(jpegBytes) / double(tiles);
    state.counters["jpeg_scan_bytes_per_tile"] = double(jpegScan) / double(tiles);
    state.counters["jpeg_psnr"] = psnr(jpegError, tiles);
}

BENCHMARK(BM_Encode)->DenseRange(0, QVQualityStateCount - 1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->DenseRange(0, QVQualityStateCount - 1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastLZTileStreams)->DenseRange(0, QVQualityStateCount - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ContentKinds)
    ->ArgsProduct({{0, 2, 4, 8}, {0, 1, 2, 3}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
