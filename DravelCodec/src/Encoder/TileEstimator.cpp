#include "TileEstimator.h"

#include <DravelCodec/QVBlockUtils.h>
#include <DravelCodec/QVBufferTile.h>

#include "QVTileLengths.h"

#include <cstdio>

namespace Codec {

bool TileEstimator::cutTile(const Frame& frame, Coord coord, QVTileI& cut) {
    if (!frame.getBufferTile(coord, &cut.buffer)) return false;
    QVCreateTileI(int32_t(coord.x), int32_t(coord.y), nullptr, frame.generation(), false, &cut);
    return true;
}

void TileEstimator::cutTile(const uint8_t* pixels, size_t stride, Coord coord, uint32_t generation, QVTileI& cut) {
    QVCut(0, 0, QVTileSide, QVTileSide, stride, QVTileSide * 4, pixels, QVBufferRGBAPlane(&cut.buffer));
    QVCreateTileI(int32_t(coord.x), int32_t(coord.y), nullptr, generation, false, &cut);
}

void TileEstimator::initializeEstimates(const Frame& frame, EstimatorWorkspace& work) {
    const QVFrameNumTiles grid = frame.numTiles();
    if (grid.tilesX == 0 || grid.tilesY == 0) return;
    uint64_t sums[QVQualityStateCount] = {};
    std::uniform_int_distribution<uint32_t> column(0, grid.tilesX - 1), row(0, grid.tilesY - 1);
    for (uint32_t i = 0; i < kInitialSamples; ++i) {
        const uint32_t x = column(work.rng);
        const Coord coord{x, row(work.rng)};
        if (!cutTile(frame, coord, work.tile)) continue;
        // Encoding leaves the pixels alone, so one cut serves all nine states.
        Lengths lengths;
        encodedLengths(work.tile, lengths);
        for (QVQualityState s = 0; s < QVQualityStateCount; ++s) sums[s] += lengths[s];
    }
    for (QVQualityState s = 0; s < QVQualityStateCount; ++s) estimate[s] = sums[s] / kInitialSamples;
    hasInitialEstimate = true;
}

void TileEstimator::initializeEstimates(const std::shared_ptr<Frame>& frame) {
    if (!frame) return;
    auto work = std::make_unique<EstimatorWorkspace>(kDefaultSeed);
    initializeEstimates(*frame, *work);
}

void TileEstimator::updateEstimates(const TileInfo& tile, const Frame& frame, EstimatorWorkspace& work) {
    if (!hasInitialEstimate) initializeEstimates(frame, work);
    if (!cutTile(frame, tile.coord, work.tile)) return;
    updateEstimatesFromCut(work.tile);
}

void TileEstimator::updateEstimatesFromCut(QVTileI& cut) {
    Lengths lengths;
    encodedLengths(cut, lengths);
    learnLengths(lengths);
}

uint64_t TileEstimator::encodedLength(QVTileI& cut, QVQualityState state) {
    return QVEncodedLengthAtState(&cut, state);
}

void TileEstimator::encodedLengths(QVTileI& cut, Lengths& lengths, QVQualityState skipped) {
    QVEncodedLengthsAtStates(&cut, lengths, skipped);
}

QVQualityState TileEstimator::stateOf(const QVQualityTuple& quality) {
    for (QVQualityState s = 0; s < QVQualityStateCount; ++s) {
        const QVQualityTuple t = QVQQualityTupleFromQualityState(s);
        if (t.qtable == quality.qtable && t.scale == quality.scale && t.chroma == quality.chroma) return s;
    }
    return QVQualityStateCount;
}

void TileEstimator::learnLengths(const Lengths& lengths) {
    for (QVQualityState s = 0; s < QVQualityStateCount; ++s)
        if (lengths[s] != 0) estimate[s] = blend(estimate[s], lengths[s]);
}

void TileEstimator::updateEstimates(const TileInfo& tile, const std::shared_ptr<Frame>& frame) {
    if (!frame) return;
    auto work = std::make_unique<EstimatorWorkspace>(kDefaultSeed);
    updateEstimates(tile, *frame, *work);
}

uint64_t TileEstimator::blend(uint64_t estimate, uint64_t length) {
    return uint64_t(float(0.7 * double(float(estimate)) + 0.3 * double(length)));
}

uint64_t TileEstimator::estimateTileSize(QVQualityState state) const {
    return state < QVQualityStateCount ? estimate[state] : 0;
}

void TileEstimator::merge(const TileEstimator* other) {
    if (!other) return;
    for (QVQualityState s = 0; s < QVQualityStateCount; ++s) estimate[s] = (estimate[s] + other->estimate[s]) >> 1;
    hasInitialEstimate = true;
}

std::string TileEstimator::description() const {
    std::string text = "[TileEstimator] InitialEstimate:";
    text += hasInitialEstimate ? "1\n" : "0\n";
    for (QVQualityState s = 0; s < QVQualityStateCount; ++s)
        text += std::to_string(s) + " --> " + std::to_string(estimate[s]) + "\n";
    return text;
}

}  // namespace Codec
