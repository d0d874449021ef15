#pragma once
// Shared helpers of the coder tests: the shipped tables, bit strings, generated tiles.
#include <DravelCodec/CodecConfig.h>
#include <DravelCodec/QVHuffman.h>
#include <DravelCodec/QVQTables.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace CoderTest {

inline std::string shippedTablesPath() { return std::string(DRAVEL_RESOURCE_DIR) + "/qtables.json"; }

// Loads "qtables.json" into the process-wide slots and builds the Huffman tables.
inline void loadShippedTables() {
    std::string error;
    auto config = Codec::CodecConfig::fromPath(shippedTablesPath().c_str(), &error);
    ASSERT_TRUE(config) << error;
    ASSERT_TRUE(QVInitQTables(*config, &error)) << error;
    QVHuffInitEncode();
    ASSERT_EQ(QVHuffInitDecode(), QVHuffOK);
}

// "0101 1" -> bytes, most significant bit first, padded with 0 bits; spaces are ignored.
inline std::vector<uint8_t> bitsToBytes(const std::string& bits) {
    std::vector<uint8_t> out;
    int n = 0;
    for (char c : bits) {
        if (c != '0' && c != '1') continue;
        if (n % 8 == 0) out.push_back(0);
        if (c == '1') out.back() |= uint8_t(0x80 >> (n % 8));
        ++n;
    }
    return out;
}

enum class Picture { Text, UI, Gradient, Photo, Noise, Flat };

// A deterministic 64x64 BGRA tile of the given kind; seed varies the content.
std::vector<uint8_t> makeTile(Picture kind, uint32_t seed);
const char* pictureName(Picture kind);

// PSNR in dB over the B, G, R channels of two 64x64 BGRA tiles (99 for identical tiles).
double psnr(const std::vector<uint8_t>& a, const uint8_t* b);

}  // namespace CoderTest
