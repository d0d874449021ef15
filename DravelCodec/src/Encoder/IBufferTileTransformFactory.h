#pragma once
// Codec::IBufferTileTransformFactory: makes the compressor's per-worker transforms. Called only
// while a compressor is being constructed, once per tile worker; each call must return a
// distinct transform, or null for a worker that transforms nothing.

#include <DravelCodec/IBufferTileTransform.h>

#include <memory>

namespace Codec {

class IBufferTileTransformFactory {
public:
    virtual ~IBufferTileTransformFactory() = default;
    virtual std::shared_ptr<IBufferTileTransform> createBufferTileTransform() = 0;
};

}  // namespace Codec
