#pragma once
// Codec::DummyScheduler: the fixed-quality scheduler of the encoder interface. Every frame plans
// every tile of the grid, row by row, at one quality; it needs no rate callback and keeps no
// frame state. Same threading rules as Codec::TileScheduler.

#include <DravelCodec/TileScheduler.h>

namespace Codec {

class DummyScheduler : public TileScheduler {
public:
    DummyScheduler(QVDimension_t size, std::shared_ptr<TileEstimator> estimator, QVQualityTuple quality);

    // Every tile, rows from the top and columns from the left, with the fixed quality,
    // pixelsChanged 4096, the generation and state 0. The diff and cursor are not read.
    std::vector<TileInfo> scheduleTiles(QVFrameDiff* diff, uint32_t generation, Coord cursorTile) override;

    QVQualityTuple quality() const { return m_quality; }

private:
    QVQualityTuple m_quality;
};

}  // namespace Codec
