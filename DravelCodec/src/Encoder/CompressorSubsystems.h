#pragma once
// Codec::CompressorSubsystems: the parts a compressor works with, built by its owner and copied
// into the compressor. Field order is shared with the main program.

#include <DravelCodec/IBufferTileTransformFactory.h>
#include <DravelCodec/ThreadSafeQueue.h>
#include <DravelCodec/TileEstimator.h>
#include <DravelCodec/TileInfo.h>
#include <DravelCodec/TileScheduler.h>

#include <memory>

namespace Codec {

struct CompressorSubsystems {
    std::shared_ptr<TileEstimator> tileEstimator;
    std::shared_ptr<TileScheduler> tileScheduler;
    // Tiles the peer lost, sent again with the next frame; may be null.
    std::shared_ptr<ThreadSafeQueue<TileInfo>> droppedTileQueue;
    // Null: no colour transform.
    std::shared_ptr<IBufferTileTransformFactory> transformFactory;
};

}  // namespace Codec
