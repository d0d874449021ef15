#pragma once
// A deterministic corpus of generated screen content: one 512x512 BGRA screen of each kind
// (text, user interface, gradients, a photo-like picture, a dark terminal, a spreadsheet, an
// office page, a chart), and the 64x64 tiles cut from them.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace CodecBench {

inline constexpr int kTileSide = 64;
inline constexpr size_t kTileBytes = kTileSide * kTileSide * 4;

// Kinds keep their order: users index the tile corpus by kind * 64.
enum class ContentKind { Text, Interface, Gradient, Photo, Terminal, Spreadsheet, Office, Plot };
inline constexpr int kContentKindCount = 8;

struct CorpusTile {
    ContentKind kind;
    std::array<uint8_t, kTileBytes> bgra;  // rows of 256 bytes, alpha 255
};

// A whole screen: rows of width * 4 bytes, alpha 255.
struct CorpusScreen {
    ContentKind kind;
    int width, height;
    std::vector<uint8_t> bgra;
};

// One screen of each kind, in kind order, the same bytes on every run.
std::vector<CorpusScreen> makeScreens();
// The screens cut into tiles: 64 tiles of each kind in kind order, row by row within a screen.
std::vector<CorpusTile> makeScreenCorpus();

const char* contentKindName(ContentKind kind);

}  // namespace CodecBench
