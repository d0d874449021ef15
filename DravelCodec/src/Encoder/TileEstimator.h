#pragma once
// Codec::TileEstimator: the expected compressed length of one tile at each quality state,
// learnt from real encodes of the frame's own tiles.
//
// A plain record whose fields are shared with the main program, which creates it zero-filled
// (no estimates yet). The shared estimator is read and merged only under the compressor's lock;
// each encoding worker learns into its own copy with its own EstimatorWorkspace.

#include <DravelCodec/Frame.h>
#include <DravelCodec/QVFrameState.h>
#include <DravelCodec/QVTileCoder.h>
#include <DravelCodec/TileInfo.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

namespace Codec {

// One worker's scratch for estimation: the tile record it cuts samples into and its own seeded
// generator, so a run draws the same samples every time. Made once per worker, not per tile.
struct EstimatorWorkspace {
    explicit EstimatorWorkspace(uint32_t seed) : rng(seed) {}
    std::minstd_rand rng;
    QVTileI tile;
};

struct TileEstimator {
    static constexpr uint32_t kInitialSamples = 50;
    static constexpr uint32_t kDefaultSeed = 1;

    bool hasInitialEstimate = false;
    uint64_t estimate[QVQualityStateCount] = {};

    // Encodes 50 tiles drawn uniformly (with repetition) at every state and stores the mean
    // lengths; nothing for a frame without tiles. The overloads without a workspace use one
    // seeded with kDefaultSeed.
    void initializeEstimates(const Frame& frame, EstimatorWorkspace& work);
    void initializeEstimates(const std::shared_ptr<Frame>& frame);

    // Encodes the tile at every state and moves each estimate 30 % of the way to the length
    // (a failed encode leaves that state alone); samples initial estimates first when missing.
    void updateEstimates(const TileInfo& tile, const Frame& frame, EstimatorWorkspace& work);
    void updateEstimates(const TileInfo& tile, const std::shared_ptr<Frame>& frame);
    // The learning step of updateEstimates for a tile already cut into cut (its pixels, position
    // and generation), with estimates present: what an update from the frame would learn. It is
    // encodedLengths, the costly part, then learnLengths.
    void updateEstimatesFromCut(QVTileI& cut);
    using Lengths = uint64_t[QVQualityStateCount];
    // Cuts the frame's tile at coord into cut as updateEstimates does; false when it cannot.
    static bool cutTile(const Frame& frame, Coord coord, QVTileI& cut);
    // The same from a whole tile's pixels, rows stride bytes apart, of a frame of that generation.
    static void cutTile(const uint8_t* pixels, size_t stride, Coord coord, uint32_t generation, QVTileI& cut);
    // The cut's length encoded at every state but skipped (left 0), 0 where an encode failed.
    static void encodedLengths(QVTileI& cut, Lengths& lengths, QVQualityState skipped = QVQualityStateCount);
    // The cut's length encoded at state, 0 when the encode failed.
    static uint64_t encodedLength(QVTileI& cut, QVQualityState state);
    // The state whose tuple quality is; QVQualityStateCount when it is none's.
    static QVQualityState stateOf(const QVQualityTuple& quality);
    // Moves each estimate towards its nonzero length.
    void learnLengths(const Lengths& lengths);

    // One learning step: floor(0.7 * estimate + 0.3 * length), estimate first rounded to single
    // precision, the sum rounded to single precision.
    static uint64_t blend(uint64_t estimate, uint64_t length);

    // estimate[state]; 0 for a state outside 0...8.
    uint64_t estimateTileSize(QVQualityState state) const;

    // Integer mean with other's estimates, state by state; then has estimates, whatever other held.
    void merge(const TileEstimator* other);

    bool getHasInitialEstimate() const { return hasInitialEstimate; }

    // "[TileEstimator] InitialEstimate:<0|1>\n" then "<s> --> <estimate>\n" for s = 0...8.
    std::string description() const;
};

}  // namespace Codec
