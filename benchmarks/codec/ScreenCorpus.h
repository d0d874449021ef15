#pragma once
// A deterministic corpus of 64x64 BGRA screen-content tiles: text, user interface, gradients
// and photo-like pictures, cut from one generated 512x512 screen of each kind.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace CodecBench {

inline constexpr int kTileSide = 64;
inline constexpr size_t kTileBytes = kTileSide * kTileSide * 4;

enum class ContentKind { Text, Interface, Gradient, Photo };

struct CorpusTile {
    ContentKind kind;
    std::array<uint8_t, kTileBytes> bgra;  // rows of 256 bytes, alpha 255
};

// 64 tiles of each kind, the same bytes on every run.
std::vector<CorpusTile> makeScreenCorpus();

const char* contentKindName(ContentKind kind);

}  // namespace CodecBench
