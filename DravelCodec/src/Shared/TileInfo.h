#pragma once
// One planned tile: where it is, how it is to be encoded and which frame it belongs to.
// A plain value, copied freely; its field order is shared with the main program.

#include <DravelCodec/QVCodecTypes.h>

#include <cstdint>
#include <string>

namespace Codec {

struct TileInfo {
    Coord coord;
    QVQualityTuple quality;
    uint32_t pixelsChanged;  // 0xFFFFFFFF: unset
    uint32_t generation;
    uint32_t qualityState;

    TileInfo();
    // The tile named by a 16-bit message identifier (column << 8 | row); higher bits are ignored.
    explicit TileInfo(int messageID);

    // column * 256 + row; unique for grids of at most 256 x 256 tiles.
    uint16_t getMessageID() const;
    // Compares the coordinate only.
    bool operator==(const TileInfo& other) const;
    // "<(x,y)>"
    std::string description() const;
};

}  // namespace Codec
