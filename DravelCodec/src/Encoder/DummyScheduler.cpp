#include "DummyScheduler.h"

#include <utility>

namespace Codec {

DummyScheduler::DummyScheduler(QVDimension_t size, std::shared_ptr<TileEstimator> estimator, QVQualityTuple quality)
    : TileScheduler(size, std::move(estimator)), m_quality(quality) {}

std::vector<TileInfo> DummyScheduler::scheduleTiles(QVFrameDiff*, uint32_t generation, Coord) {
    std::vector<TileInfo> plan;
    plan.reserve(size_t{m_numTiles.tilesX} * m_numTiles.tilesY);
    for (uint32_t y = 0; y < m_numTiles.tilesY; ++y)
        for (uint32_t x = 0; x < m_numTiles.tilesX; ++x) {
            TileInfo info;
            info.coord = Coord{x, y};
            info.quality = m_quality;
            info.pixelsChanged = QVTileSide * QVTileSide;
            info.generation = generation;
            info.qualityState = 0;
            plan.push_back(info);
        }
    return plan;
}

}  // namespace Codec
