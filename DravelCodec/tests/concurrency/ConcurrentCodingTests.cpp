// Tiles coded on several threads at once: the coder shares only read-only tables and the kernel
// table chosen at first use, so every thread must get the bytes and pixels one thread gets.
#include <DravelCodec/QVFrameState.h>
#include <DravelCodec/QVTileCoder.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "CoderTestSupport.h"

using namespace CoderTest;

namespace {

struct Coded {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> pixels;
};

// Encodes and decodes one tile; empty results when either step fails.
Coded code(const std::vector<uint8_t>& px, QVQualityState state) {
    auto tile = std::make_unique<QVTileI>();
    QVCreateTileI(1, 2, px.data(), 7, false, tile.get());
    QVCompressedTile* compressed = QVEncodeTileI(tile.get(), QVQQualityTupleFromQualityState(state));
    if (!compressed) return {};
    Coded out;
    out.bytes.assign(compressed->data, compressed->data + compressed->length);
    QVCompressedTileFree(compressed);
    auto decoded = std::make_unique<QVTileI>();
    QVCreateTileI(0, 0, nullptr, 0, false, decoded.get());
    if (QVDecodeTileI(out.bytes.data(), out.bytes.size(), decoded.get()) != QVTileDecodeResult::Decoded) return {};
    out.pixels.assign(decoded->buffer.data, decoded->buffer.data + sizeof decoded->buffer.data);
    return out;
}

}  // namespace

TEST(ConcurrentCoding, ThreadsEncodeAndDecodeTheSameBytesAsOne) {
    loadShippedTables();
    const Picture kinds[] = {Picture::Text, Picture::Photo, Picture::UI, Picture::Noise};
    std::vector<std::vector<uint8_t>> tiles;
    for (uint32_t seed = 0; seed < 4; ++seed)
        for (Picture kind : kinds) tiles.push_back(makeTile(kind, seed));
    constexpr int kThreads = 6;
    // Started before this process has coded anything, so the threads also race for the first
    // choice of the kernel table.
    std::vector<std::vector<Coded>> results(kThreads, std::vector<Coded>(tiles.size()));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread walks the tiles from a different start.
            for (size_t i = 0; i < tiles.size(); ++i) {
                const size_t k = (i + size_t(t) * 5) % tiles.size();
                results[size_t(t)][k] = code(tiles[k], QVQualityState(k % QVQualityStateCount));
            }
        });
    for (auto& thread : threads) thread.join();
    for (size_t k = 0; k < tiles.size(); ++k) {
        const Coded alone = code(tiles[k], QVQualityState(k % QVQualityStateCount));
        ASSERT_FALSE(alone.bytes.empty()) << k;
        ASSERT_FALSE(alone.pixels.empty()) << k;
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(results[size_t(t)][k].bytes, alone.bytes) << "thread " << t << " tile " << k;
            EXPECT_EQ(results[size_t(t)][k].pixels, alone.pixels) << "thread " << t << " tile " << k;
        }
    }
}
