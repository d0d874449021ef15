// Sample inputs shared by the FastLZ tests and benchmark.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace FastLZTest {

// Text-like, screen-like (runs of repeated pixels), small-alphabet, random and constant bytes.
enum class Kind { Text, Screen, FewSymbols, Random, Constant };

inline std::vector<uint8_t> makeData(Kind kind, size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    out.reserve(size);
    static const char* words[] = {"the ",   "tile ", "screen ", "frame ",  "codec ",  "packet ",
                                  "queue ", "host ", "lane ",   "session ", "display\n", "0x1F, "};
    while (out.size() < size) {
        switch (kind) {
        case Kind::Text: {
            const std::string w = words[rng() % std::size(words)];
            out.insert(out.end(), w.begin(), w.end());
            break;
        }
        case Kind::Screen: {
            const uint8_t px[4] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0xFF};
            const size_t run = 1 + rng() % 90;
            for (size_t i = 0; i < run; ++i) out.insert(out.end(), px, px + 4);
            break;
        }
        case Kind::FewSymbols: out.push_back(uint8_t('a' + rng() % 3)); break;
        case Kind::Random: out.push_back(uint8_t(rng())); break;
        case Kind::Constant: out.push_back(0x7E); break;
        }
    }
    out.resize(size);
    return out;
}

}  // namespace FastLZTest
