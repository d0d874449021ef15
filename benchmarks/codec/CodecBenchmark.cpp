// Tile codec against libjpeg-turbo on generated screen content, in the same run, on one core.
//
// The corpus is one 512x512 screen of each content kind. For each quality state 0-8 the codec
// encodes every screen as the compressor does (each tile coded where it lies in the frame) and
// decodes it as the decoder does (each tile decoded where it lies in the frame). Beside it, in
// every iteration:
//  - the headline baseline, TurboJPEG compressing each whole screen as one image;
//  - per-tile TurboJPEG, each 64x64 tile a JPEG of its own, read from and written into the frame;
// both at the JPEG quality whose corpus PSNR is closest to the codec's (4:4:4 against state 0,
// 4:2:0 against the chroma-subsampled states). Interleaving makes drift affect all coders alike.
// The codec's time is the benchmark's time; the others go into the counters with the ratios.
// BM_DecodeKinds does the same for decoding one kind's screen at a time, the JPEG's quality
// matched on that screen.

#include "CodecSetUp.h"
#include "ScreenCorpus.h"

#include <DravelCodec/CodecConfig.h>
#include <DravelCodec/Compressor.h>
#include <DravelCodec/Frame.h>
#include <DravelCodec/QVBlockUtils.h>
#include <DravelCodec/QVFrameState.h>
#include <DravelCodec/QVHuffman.h>
#include <DravelCodec/QVQTables.h>
#include <DravelCodec/QVTileCoder.h>

#include <FastLZ/fastlz.h>
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace CodecBench;
using Clock = std::chrono::steady_clock;

constexpr double kTilePixels = kTileSide * kTileSide;

// Sum of squared differences over B, G and R of two pictures of the same layout.
double squaredError(const uint8_t* a, const uint8_t* b, size_t bytes) {
    double sum = 0;
    for (size_t i = 0; i < bytes; i += 4)
        for (size_t c = 0; c < 3; ++c) {
            const double d = double(a[i + c]) - double(b[i + c]);
            sum += d * d;
        }
    return sum;
}

double psnr(double squared, double pixels) {
    const double mse = squared / (pixels * 3);
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// --- the corpus as frames --------------------------------------------------------------------

struct CorpusFrame {
    const CorpusScreen* screen;
    std::shared_ptr<Codec::Frame> frame;  // the screen pasted once, outside timing
    uint32_t tilesX, tilesY;
};

using Bytes = std::vector<uint8_t>;

// --- the codec -------------------------------------------------------------------------------

// One tile record, made once, as each compressor worker keeps one.
struct Codec1 {
    std::unique_ptr<QVTileI> record = std::make_unique<QVTileI>();

    // Encodes every tile of the frame; keeps the tiles when asked. Bytes, or 0 when a
    // tile did not encode.
    size_t encode(const CorpusFrame& f, QVQualityTuple quality, std::vector<Bytes>* keep) {
        size_t bytes = 0;
        for (uint32_t y = 0; y < f.tilesY; ++y)
            for (uint32_t x = 0; x < f.tilesX; ++x) {
                // As a compressor worker does: the next tile is fetched while this one is coded.
                f.frame->prefetchTile(x + 1 < f.tilesX ? Codec::Coord{x + 1, y} : Codec::Coord{0, y + 1});
                QVCompressedTile* cmp =
                    Codec::encodeFrameTile(*f.frame, Codec::Coord{x, y}, quality, false, nullptr, *record);
                if (!cmp) return 0;
                bytes += cmp->length;
                if (keep) keep->emplace_back(cmp->data, cmp->data + cmp->length);
                QVCompressedTileFree(cmp);
            }
        return bytes;
    }
    // Decodes each of the frame's tiles where it lies in out (rows of width * 4 bytes), as the
    // decoder does with tiles inside its picture.
    void decode(const CorpusFrame& f, const std::vector<Bytes>& tiles, uint8_t* out) {
        const size_t stride = size_t(f.screen->width) * 4;
        for (const Bytes& t : tiles) {
            QVTileBase header;
            if (!QVDecodeTileHeaderChecked(t.data(), t.size(), &header)) continue;
            QVDecodeTileIToPicture(t.data(), t.size(),
                                   out + size_t(header.row) * kTileSide * stride + size_t(header.column) * kTileSide * 4,
                                   stride, &header);
        }
    }
};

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

    // Encodes a width x height picture (rows pitch bytes apart) into out, sized once for the
    // worst case so that no allocation happens while timing. The JPEG's size, 0 on failure.
    size_t encode(const uint8_t* bgra, int width, int height, int pitch, int subsampling, int quality, Bytes& out) {
        const size_t bound = tjBufSize(width, height, subsampling);
        if (out.size() < bound) out.resize(bound);
        unsigned char* buffer = out.data();
        unsigned long size = out.size();
        if (tjCompress2(m_encoder, bgra, width, pitch, height, TJPF_BGRX, &buffer, &size, subsampling, quality,
                        TJFLAG_NOREALLOC) != 0)
            return 0;
        return size;
    }
    bool decode(const Bytes& jpeg, uint8_t* bgra, int width, int height, int pitch) {
        return tjDecompress2(m_decoder, jpeg.data(), static_cast<unsigned long>(jpeg.size()), bgra, width, pitch,
                             height, TJPF_BGRX, 0) == 0;
    }

private:
    tjhandle m_encoder;
    tjhandle m_decoder;
};

// Bytes from the start-of-scan marker to the end: what a tile costs when the tables and frame
// header are shared out of band, as the codec's Q tables are.
size_t jpegScanBytes(const Bytes& jpeg) {
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA)
        i += 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
    return i < jpeg.size() ? jpeg.size() - i : 0;
}

// JPEGs of one baseline at one quality: whole screens (one per frame) or tiles (frame by frame,
// row by row).
struct JpegSet {
    int quality = 0;
    std::vector<Bytes> jpegs;
    size_t bytes = 0;
    size_t scanBytes = 0;
    double squared = 0;  // summed over the corpus
};

const uint8_t* tileOrigin(const CorpusScreen& s, uint32_t x, uint32_t y) {
    return s.bgra.data() + (size_t(y) * kTileSide * size_t(s.width) + size_t(x) * kTileSide) * 4;
}

JpegSet jpegFrames(TurboJpeg& tj, const std::vector<CorpusFrame>& frames, int subsampling, int quality) {
    JpegSet set;
    set.quality = quality;
    for (const CorpusFrame& f : frames) {
        const CorpusScreen& s = *f.screen;
        Bytes jpeg;
        jpeg.resize(tj.encode(s.bgra.data(), s.width, s.height, s.width * 4, subsampling, quality, jpeg));
        Bytes decoded(s.bgra.size());
        tj.decode(jpeg, decoded.data(), s.width, s.height, s.width * 4);
        set.squared += squaredError(s.bgra.data(), decoded.data(), decoded.size());
        set.bytes += jpeg.size();
        set.scanBytes += jpegScanBytes(jpeg);
        set.jpegs.push_back(std::move(jpeg));
    }
    return set;
}

JpegSet jpegTiles(TurboJpeg& tj, const std::vector<CorpusFrame>& frames, int subsampling, int quality) {
    JpegSet set;
    set.quality = quality;
    Bytes decoded(kTileBytes);
    for (const CorpusFrame& f : frames) {
        const CorpusScreen& s = *f.screen;
        for (uint32_t y = 0; y < f.tilesY; ++y)
            for (uint32_t x = 0; x < f.tilesX; ++x) {
                Bytes jpeg;
                jpeg.resize(tj.encode(tileOrigin(s, x, y), kTileSide, kTileSide, s.width * 4, subsampling, quality, jpeg));
                tj.decode(jpeg, decoded.data(), kTileSide, kTileSide, kTileSide * 4);
                for (int row = 0; row < kTileSide; ++row)
                    set.squared += squaredError(tileOrigin(s, x, y) + size_t(row) * size_t(s.width) * 4,
                                                decoded.data() + size_t(row) * kTileSide * 4, kTileSide * 4);
                set.bytes += jpeg.size();
                set.scanBytes += jpegScanBytes(jpeg);
                set.jpegs.push_back(std::move(jpeg));
            }
    }
    return set;
}

// --- the study: sizes, PSNR and the matching JPEG qualities of every state, computed once ----

struct StateStudy {
    QVQualityTuple quality{};
    std::vector<std::vector<Bytes>> codecTiles;  // per frame
    std::vector<Bytes> streams;                  // the coefficient streams, for FastLZ alone
    size_t codecBytes = 0;
    size_t streamBytes = 0;
    double codecSquared = 0;
    int subsampling = TJSAMP_444;
    JpegSet frameJpeg;
    JpegSet tileJpeg;
};

struct Study {
    std::vector<CorpusScreen> screens;
    std::vector<CorpusFrame> frames;
    double pixels = 0;
    size_t tiles = 0;
    StateStudy states[QVQualityStateCount];
    bool ok = false;
};

// The quality in 1..100 whose PSNR (from psnrOf) is closest to target. PSNR rises with the
// quality nearly monotonically: a binary search narrows it down, the neighbours settle it.
template <class PsnrOf>
int matchQuality(double target, PsnrOf psnrOf) {
    int lo = 1, hi = 100;
    while (hi - lo > 2) {
        const int mid = (lo + hi) / 2;
        if (psnrOf(mid) < target) lo = mid; else hi = mid;
    }
    int best = lo;
    for (int q = std::max(1, lo - 2); q <= std::min(100, hi + 2); ++q)
        if (std::fabs(psnrOf(q) - target) < std::fabs(psnrOf(best) - target)) best = q;
    return best;
}

bool studyState(Study& st, QVQualityState s, TurboJpeg& tj) {
    StateStudy& ss = st.states[s];
    ss.quality = QVQQualityTupleFromQualityState(s);
    Codec1 codec;
    for (const CorpusFrame& f : st.frames) {
        std::vector<Bytes> tiles;
        const size_t bytes = codec.encode(f, ss.quality, &tiles);
        if (bytes == 0) return false;
        ss.codecBytes += bytes;
        Bytes decoded(f.screen->bgra.size());
        codec.decode(f, tiles, decoded.data());
        ss.codecSquared += squaredError(f.screen->bgra.data(), decoded.data(), decoded.size());
        for (const Bytes& t : tiles) {
            Bytes stream(QVTileMaxDecodedStream);
            const int n = fastlz_decompress(t.data() + QVTileHeaderSize, int(t.size() - QVTileHeaderSize),
                                            stream.data(), int(stream.size()));
            if (n <= 0) return false;
            stream.resize(size_t(n));
            ss.streamBytes += stream.size();
            ss.streams.push_back(std::move(stream));
        }
        ss.codecTiles.push_back(std::move(tiles));
    }
    const double target = psnr(ss.codecSquared, st.pixels);
    ss.subsampling = ss.quality.chroma ? TJSAMP_420 : TJSAMP_444;
    // PSNR per JPEG quality, memoised per subsampling (states share them).
    static std::vector<double> frameCurve[2], tileCurve[2];
    const int k = ss.quality.chroma ? 1 : 0;
    auto curve = [&](std::vector<double>& memo, auto make) {
        memo.resize(101, -1);
        return [&memo, make](int q) {
            if (memo[size_t(q)] < 0) memo[size_t(q)] = make(q);
            return memo[size_t(q)];
        };
    };
    const auto framePsnr = curve(frameCurve[k], [&](int q) {
        return psnr(jpegFrames(tj, st.frames, ss.subsampling, q).squared, st.pixels);
    });
    const auto tilePsnr = curve(tileCurve[k], [&](int q) {
        return psnr(jpegTiles(tj, st.frames, ss.subsampling, q).squared, st.pixels);
    });
    ss.frameJpeg = jpegFrames(tj, st.frames, ss.subsampling, matchQuality(target, framePsnr));
    ss.tileJpeg = jpegTiles(tj, st.frames, ss.subsampling, matchQuality(target, tilePsnr));
    return true;
}

Study& study() {
    static Study s = [] {
        Study st;
        st.screens = makeScreens();
        if (!setUpCodecTables()) return st;
        for (const CorpusScreen& screen : st.screens) {
            const QVDimension_t size{uint64_t(screen.width), uint64_t(screen.height)};
            auto frame = Codec::Frame::create(size);
            if (!frame) return st;
            frame->submitFrameUpdate(screen.bgra.data(), Codec::Coord{0, 0}, size, 1, Codec::Coord{0, 0});
            const QVFrameNumTiles grid = frame->numTiles();
            st.frames.push_back(CorpusFrame{&screen, std::move(frame), grid.tilesX, grid.tilesY});
            st.pixels += double(screen.width) * screen.height;
            st.tiles += size_t(grid.tilesX) * grid.tilesY;
        }
        TurboJpeg tj;
        for (QVQualityState s = 0; s < QVQualityStateCount; ++s)
            if (!studyState(st, s, tj)) {
                std::fprintf(stderr, "state %u: a tile did not encode or decode\n", s);
                return st;
            }
        st.ok = true;
        return st;
    }();
    return s;
}

// The study, or null after marking the benchmark failed.
Study* readyStudy(benchmark::State& state) {
    Study& st = study();
    if (st.ok) return &st;
    state.SkipWithError("codec set-up or encoding failed");
    return nullptr;
}

// Sizes and quality of the codec and both baselines, per 64x64 tile of the corpus.
void addQualityCounters(benchmark::State& state, const Study& st, const StateStudy& ss) {
    const double n = double(st.tiles);
    state.counters["bytes_per_tile"] = double(ss.codecBytes) / n;
    state.counters["psnr"] = psnr(ss.codecSquared, st.pixels);
    state.counters["frame_jpeg_q"] = ss.frameJpeg.quality;
    state.counters["frame_jpeg_psnr"] = psnr(ss.frameJpeg.squared, st.pixels);
    state.counters["frame_jpeg_bytes_per_tile"] = double(ss.frameJpeg.bytes) / n;
    state.counters["bytes_vs_frame_jpeg"] = double(ss.codecBytes) / double(ss.frameJpeg.bytes);
    state.counters["tile_jpeg_q"] = ss.tileJpeg.quality;
    state.counters["tile_jpeg_psnr"] = psnr(ss.tileJpeg.squared, st.pixels);
    state.counters["tile_jpeg_bytes_per_tile"] = double(ss.tileJpeg.bytes) / n;
    state.counters["tile_jpeg_scan_bytes_per_tile"] = double(ss.tileJpeg.scanBytes) / n;
    // Against the per-tile scans alone (tables shared out of band, as the codec's are).
    state.counters["bytes_vs_tile_jpeg_scan"] = double(ss.codecBytes) / double(ss.tileJpeg.scanBytes);
}

// Speeds from the seconds each coder spent on the whole corpus over all iterations.
void addSpeedCounters(benchmark::State& state, const Study& st, double ours, double frameJpeg, double tileJpeg) {
    const double tiles = double(st.tiles) * double(state.iterations());
    state.counters["tiles_per_s"] = tiles / ours;
    state.counters["mpix_per_s"] = tiles * kTilePixels / ours / 1e6;
    state.counters["frame_jpeg_mpix_per_s"] = tiles * kTilePixels / frameJpeg / 1e6;
    state.counters["tile_jpeg_mpix_per_s"] = tiles * kTilePixels / tileJpeg / 1e6;
    state.counters["speed_vs_frame_jpeg"] = frameJpeg / ours;
    state.counters["speed_vs_tile_jpeg"] = tileJpeg / ours;
}

// Seconds FastLZ takes over the streams, each compressed while in the cache as the encoder has
// it just after writing it: the streams are read in chunks outside the timed part.
double fastlzOnWarmStreams(const std::vector<Bytes>& streams, Bytes& body) {
    constexpr size_t kChunk = 32;
    double total = 0;
    for (size_t first = 0; first < streams.size(); first += kChunk) {
        const size_t last = std::min(streams.size(), first + kChunk);
        uint32_t sum = 0;
        for (size_t i = first; i < last; ++i)
            for (uint8_t b : streams[i]) sum += b;
        benchmark::DoNotOptimize(sum);
        const auto t0 = Clock::now();
        for (size_t i = first; i < last; ++i)
            benchmark::DoNotOptimize(
                fastlz_compress_level(1, streams[i].data(), int(streams[i].size()), body.data()));
        total += seconds(t0, Clock::now());
    }
    return total;
}

// Runs the steps one after the other in every iteration; the first is the codec, whose time is
// the benchmark's. Returns each step's seconds summed over all iterations.
template <size_t N>
std::array<double, N> runSteps(benchmark::State& state, const std::array<std::function<void()>, N>& steps) {
    std::array<double, N> total{};
    for (auto _ : state)
        for (size_t i = 0; i < N; ++i) {
            const auto t0 = Clock::now();
            steps[i]();
            const double s = seconds(t0, Clock::now());
            total[i] += s;
            if (i == 0) state.SetIterationTime(s);
        }
    state.SetLabel(QVQualityStateToString(QVQualityState(state.range(0))));
    return total;
}

void BM_Encode(benchmark::State& state) {
    Study* ready = readyStudy(state);
    if (!ready) return;
    Study& st = *ready;
    const StateStudy& ss = st.states[state.range(0)];
    Codec1 codec;
    TurboJpeg tj;
    Bytes jpeg, body(fastlz_bound(QVTileMaxDecodedStream));
    double fastlz = 0;
    const auto t = runSteps<4>(
        state, {[&] {
                    for (const CorpusFrame& f : st.frames) benchmark::DoNotOptimize(codec.encode(f, ss.quality, nullptr));
                },
                [&] {
                    for (const CorpusFrame& f : st.frames) {
                        const CorpusScreen& s = *f.screen;
                        benchmark::DoNotOptimize(tj.encode(s.bgra.data(), s.width, s.height, s.width * 4,
                                                           ss.subsampling, ss.frameJpeg.quality, jpeg));
                    }
                },
                [&] {
                    for (const CorpusFrame& f : st.frames)
                        for (uint32_t y = 0; y < f.tilesY; ++y)
                            for (uint32_t x = 0; x < f.tilesX; ++x)
                                benchmark::DoNotOptimize(tj.encode(tileOrigin(*f.screen, x, y), kTileSide, kTileSide,
                                                                   f.screen->width * 4, ss.subsampling,
                                                                   ss.tileJpeg.quality, jpeg));
                },
                [&] { fastlz += fastlzOnWarmStreams(ss.streams, body); }});
    addSpeedCounters(state, st, t[0], t[1], t[2]);
    addQualityCounters(state, st, ss);
    // Share of the codec's encode time spent by FastLZ on the coefficient streams.
    state.counters["fastlz_share"] = fastlz / t[0];
}

void BM_Decode(benchmark::State& state) {
    Study* ready = readyStudy(state);
    if (!ready) return;
    Study& st = *ready;
    const StateStudy& ss = st.states[state.range(0)];
    Codec1 codec;
    TurboJpeg tj;
    Bytes out(size_t(st.screens[0].width) * size_t(st.screens[0].height) * 4);
    const auto t = runSteps<3>(
        state, {[&] {
                    for (size_t i = 0; i < st.frames.size(); ++i) codec.decode(st.frames[i], ss.codecTiles[i], out.data());
                    benchmark::DoNotOptimize(out.data());
                },
                [&] {
                    for (size_t i = 0; i < st.frames.size(); ++i) {
                        const CorpusScreen& s = *st.frames[i].screen;
                        benchmark::DoNotOptimize(
                            tj.decode(ss.frameJpeg.jpegs[i], out.data(), s.width, s.height, s.width * 4));
                    }
                },
                [&] {
                    size_t j = 0;
                    for (const CorpusFrame& f : st.frames) {
                        const size_t stride = size_t(f.screen->width) * 4;
                        for (uint32_t y = 0; y < f.tilesY; ++y)
                            for (uint32_t x = 0; x < f.tilesX; ++x)
                                benchmark::DoNotOptimize(tj.decode(
                                    ss.tileJpeg.jpegs[j++],
                                    out.data() + (size_t(y) * kTileSide * stride + size_t(x) * kTileSide * 4),
                                    kTileSide, kTileSide, int(stride)));
                    }
                }});
    addSpeedCounters(state, st, t[0], t[1], t[2]);
    addQualityCounters(state, st, ss);
}

// FastLZ alone on the coefficient streams of one state's tiles: compress throughput and the
// bodies' size against the streams.
void BM_FastLZTileStreams(benchmark::State& state) {
    Study* ready = readyStudy(state);
    if (!ready) return;
    const StateStudy& ss = ready->states[state.range(0)];
    Bytes out(fastlz_bound(QVTileMaxDecodedStream));
    size_t bodyBytes = 0;
    for (auto _ : state) {
        bodyBytes = 0;
        for (const Bytes& stream : ss.streams)
            bodyBytes += size_t(fastlz_compress_level(1, stream.data(), int(stream.size()), out.data()));
        benchmark::DoNotOptimize(bodyBytes);
    }
    state.SetLabel(QVQualityStateToString(QVQualityState(state.range(0))));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ss.streamBytes));
    state.counters["body_to_stream"] = double(bodyBytes) / double(ss.streamBytes);
    state.counters["stream_bytes_per_tile"] = double(ss.streamBytes) / double(ss.streams.size());
}

// Bytes and PSNR of each content kind at a state, to show where the codec wins or loses.
void BM_ContentKinds(benchmark::State& state) {
    Study* ready = readyStudy(state);
    if (!ready) return;
    const Study& st = *ready;
    const StateStudy& ss = st.states[state.range(0)];
    const size_t index = size_t(state.range(1));
    for (auto _ : state) benchmark::DoNotOptimize(ss.codecBytes);
    const CorpusFrame& f = st.frames[index];
    const double tiles = double(f.tilesX) * f.tilesY, pixels = tiles * kTilePixels;
    Codec1 codec;
    TurboJpeg tj;
    Bytes decoded(f.screen->bgra.size());
    size_t ours = 0;
    for (const Bytes& t : ss.codecTiles[index]) ours += t.size();
    codec.decode(f, ss.codecTiles[index], decoded.data());
    const double ourError = squaredError(f.screen->bgra.data(), decoded.data(), decoded.size());
    tj.decode(ss.frameJpeg.jpegs[index], decoded.data(), f.screen->width, f.screen->height, f.screen->width * 4);
    const double frameError = squaredError(f.screen->bgra.data(), decoded.data(), decoded.size());
    size_t tileBytes = 0;
    const size_t first = index * size_t(tiles);
    for (size_t j = first; j < first + size_t(tiles); ++j) tileBytes += ss.tileJpeg.jpegs[j].size();
    state.SetLabel(std::string(QVQualityStateToString(QVQualityState(state.range(0)))) + " " +
                   contentKindName(f.screen->kind));
    state.counters["bytes_per_tile"] = double(ours) / tiles;
    state.counters["psnr"] = psnr(ourError, pixels);
    state.counters["frame_jpeg_bytes_per_tile"] = double(ss.frameJpeg.jpegs[index].size()) / tiles;
    state.counters["frame_jpeg_psnr"] = psnr(frameError, pixels);
    state.counters["tile_jpeg_bytes_per_tile"] = double(tileBytes) / tiles;
}

// The whole-frame JPEG of one screen at the quality whose PSNR on that screen is closest to the
// codec's, as the corpus-wide match does for the whole corpus. Memoised per state and kind.
const JpegSet& kindFrameJpeg(Study& st, QVQualityState s, size_t index) {
    static std::vector<JpegSet> memo[QVQualityStateCount];
    std::vector<JpegSet>& sets = memo[s];
    if (sets.empty()) sets.resize(st.frames.size());
    JpegSet& set = sets[index];
    if (set.quality) return set;
    const StateStudy& ss = st.states[s];
    const CorpusFrame& f = st.frames[index];
    const std::vector<CorpusFrame> one{f};
    const double pixels = double(f.screen->width) * f.screen->height;
    Codec1 codec;
    Bytes decoded(f.screen->bgra.size());
    codec.decode(f, ss.codecTiles[index], decoded.data());
    const double target = psnr(squaredError(f.screen->bgra.data(), decoded.data(), decoded.size()), pixels);
    TurboJpeg tj;
    std::vector<double> curve(101, -1);
    const int quality = matchQuality(target, [&](int q) {
        if (curve[size_t(q)] < 0) curve[size_t(q)] = psnr(jpegFrames(tj, one, ss.subsampling, q).squared, pixels);
        return curve[size_t(q)];
    });
    set = jpegFrames(tj, one, ss.subsampling, quality);
    return set;
}

// Decode speed on one content kind: the codec decoding the screen's tiles where they lie against
// TurboJPEG decoding the whole screen at the quality matched on that screen (and, for reference,
// at the corpus-wide match of BM_Decode), interleaved in every iteration. Args: state, kind.
void BM_DecodeKinds(benchmark::State& state) {
    Study* ready = readyStudy(state);
    if (!ready) return;
    Study& st = *ready;
    const QVQualityState s = QVQualityState(state.range(0));
    const StateStudy& ss = st.states[s];
    const size_t index = size_t(state.range(1));
    const CorpusFrame& f = st.frames[index];
    const CorpusScreen& screen = *f.screen;
    const JpegSet& matched = kindFrameJpeg(st, s, index);
    Codec1 codec;
    TurboJpeg tj;
    Bytes out(screen.bgra.size());
    bool ok = true;
    const auto t = runSteps<3>(
        state, {[&] {
                    codec.decode(f, ss.codecTiles[index], out.data());
                    benchmark::DoNotOptimize(out.data());
                },
                [&] { ok &= tj.decode(matched.jpegs[0], out.data(), screen.width, screen.height, screen.width * 4); },
                [&] {
                    ok &= tj.decode(ss.frameJpeg.jpegs[index], out.data(), screen.width, screen.height,
                                    screen.width * 4);
                }});
    if (!ok) return state.SkipWithError("TurboJPEG failed");
    const double tiles = double(f.tilesX) * f.tilesY, pixels = tiles * kTilePixels;
    const double n = tiles * double(state.iterations());
    Bytes decoded(screen.bgra.size());
    codec.decode(f, ss.codecTiles[index], decoded.data());
    size_t ours = 0;
    for (const Bytes& b : ss.codecTiles[index]) ours += b.size();
    state.SetLabel(std::string(QVQualityStateToString(s)) + " " + contentKindName(screen.kind));
    state.counters["mpix_per_s"] = n * kTilePixels / t[0] / 1e6;
    state.counters["frame_jpeg_mpix_per_s"] = n * kTilePixels / t[1] / 1e6;
    state.counters["speed_vs_frame_jpeg"] = t[1] / t[0];
    state.counters["speed_vs_corpus_q_jpeg"] = t[2] / t[0];
    state.counters["psnr"] = psnr(squaredError(screen.bgra.data(), decoded.data(), decoded.size()), pixels);
    state.counters["frame_jpeg_q"] = matched.quality;
    state.counters["frame_jpeg_psnr"] = psnr(matched.squared, pixels);
    state.counters["bytes_per_tile"] = double(ours) / tiles;
    state.counters["frame_jpeg_bytes_per_tile"] = double(matched.bytes) / tiles;
}

BENCHMARK(BM_Encode)->DenseRange(0, QVQualityStateCount - 1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->DenseRange(0, QVQualityStateCount - 1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastLZTileStreams)->DenseRange(0, QVQualityStateCount - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ContentKinds)
    ->ArgsProduct({{0, 2, 4, 8}, benchmark::CreateDenseRange(0, kContentKindCount - 1, 1)})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeKinds)
    ->ArgsProduct({{0, 1, 2, 3}, benchmark::CreateDenseRange(0, kContentKindCount - 1, 1)})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
