#pragma once
// Codec::IBufferTileTransform: converts the 64x64 BGRA pixels of a buffer tile in place before
// the tile is encoded. The compressor calls it only for tiles planned at quality state 0, and
// each transform from one thread at a time (successive calls may come from different threads).

#include <DravelCodec/QVBufferTile.h>

namespace Codec {

class IBufferTileTransform {
public:
    virtual ~IBufferTileTransform() = default;
    virtual void transformBufferTile(QVBufferTile* tile) = 0;
};

}  // namespace Codec
