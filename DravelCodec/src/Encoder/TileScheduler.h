#pragma once
// Codec::TileScheduler: plans each frame, choosing which tiles to encode and at which quality
// state so that the frame fits a byte budget derived from the link rate.
//
// A plan is: every changed tile at one uniform state the budget affords, the most important of
// them one state better while the rest of the budget lasts, then refinements: tiles settled at a
// reduced state for more than settleGenerations generations, sent again at state 0.
//
// Held by shared ownership (video service and compressor). scheduleTiles and the frame state are
// used only by the thread compressing a frame, under the compressor's lock; the rate callback
// may be installed or removed from any thread. Set the load style before compression starts.

#include <DravelCodec/QVCodecTypes.h>
#include <DravelCodec/QVFrameDiff.h>
#include <DravelCodec/QVFrameState.h>
#include <DravelCodec/TileEstimator.h>
#include <DravelCodec/TileInfo.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The order in which tiles are considered: nearest the cursor tile first, or row by row.
using QVCodecLoadStyle = uint32_t;
inline constexpr QVCodecLoadStyle QVCodecLoadStyleCircle = 0;
inline constexpr QVCodecLoadStyle QVCodecLoadStyleRaster = 1;

namespace Codec {

class TileScheduler {
public:
    // The link rate in bytes per second; context is the value given with the callback.
    using BytesPerSecondCallback = uint64_t (*)(void* context);

    static constexpr uint32_t kDefaultSettleGenerations = 3;
    // The meter sends 60 times a second; a frame may take 70 % of the bytes the meter sends in
    // one frame interval. Frames come at most once per send interval: until an interval is
    // noted, and for any shorter one, a frame gets 70 % of one send interval's bytes.
    static constexpr uint64_t kSendIntervalsPerSecond = 60;
    static constexpr double kBudgetShare = 0.7;
    // The longest frame interval a budget is made for, in send intervals: a frame after a pause
    // must not take a burst that holds up the frames after it.
    static constexpr double kLongestFrameIntervals = 4;
    // The weight of the latest interval in the running mean.
    static constexpr double kIntervalWeight = 0.25;
    // The state all changed tiles fall back to when no state fits the per-tile share.
    static constexpr QVQualityState kFallbackState = 7;

    TileScheduler(QVDimension_t size, std::shared_ptr<TileEstimator> estimator);
    virtual ~TileScheduler();
    TileScheduler(const TileScheduler&) = delete;
    TileScheduler& operator=(const TileScheduler&) = delete;

    // Fills the diff's priorities, plans the frame and records every planned tile in the frame
    // state. Changed tiles come first in priority order, then refinements.
    virtual std::vector<TileInfo> scheduleTiles(QVFrameDiff* diff, uint32_t generation, Coord cursorTile);

    void setBytesPerSecondCallback(BytesPerSecondCallback callback, void* context);
    void removeBytesPerSecondCallback();

    QVCodecLoadStyle getLoadStyle() const { return m_loadStyle; }
    void setLoadStyle(QVCodecLoadStyle style) { m_loadStyle = style; }

    // floor((rate div 60) * 0.7 * f), where f is the frame interval in send intervals (1 until
    // one is noted): the smaller of the running mean and the latest, each within [1,
    // kLongestFrameIntervals], so a frame never takes more than the meter sends before the next
    // frame is expected. Without a callback: a soft assertion and a budget of 0.
    uint64_t getBytesPerFrame();
    // The time since the frame before was submitted, for the next plans' budget; 0 (unknown)
    // changes nothing.
    void noteFrameInterval(std::chrono::microseconds interval);
    // The f above.
    double frameIntervals() const { return std::min(m_meanIntervals, m_latestIntervals); }
    // The best state s with budget div (dirty + 1) > estimate[s]; the fallback state when none.
    QVQualityState highestPossibleUniformQualityForDiff(const QVFrameDiff* diff);
    // Changed tiles in priority order: one state better than uniform while *budget exceeds that
    // state's estimate (and is charged for it), otherwise at uniform.
    std::vector<TileInfo> scheduleChangedTilesInDiff(const QVFrameDiff* diff, QVQualityState uniform,
                                                     uint32_t generation, uint64_t* budget);
    // Settled tiles in priority order at state 0 while *budget exceeds estimate[0].
    std::vector<TileInfo> scheduleHighQualityUpdatesInDiff(const QVFrameDiff* diff, uint32_t generation,
                                                           uint64_t* budget);

    QVFrameNumTiles numTiles() const { return m_numTiles; }
    uint32_t settleGenerations() const { return m_settleGenerations; }
    // What the scheduler last planned for a tile ({0, 0} before any plan or outside the grid).
    QVFrameStateEntry frameStateAt(uint32_t x, uint32_t y) const;
    const std::shared_ptr<TileEstimator>& estimator() const { return m_estimator; }

protected:
    std::shared_ptr<TileEstimator> m_estimator;
    QVFrameState* m_frameState = nullptr;  // owned; null for a grid wider or taller than 256 tiles
    QVFrameNumTiles m_numTiles{0, 0};
    QVCodecLoadStyle m_loadStyle = QVCodecLoadStyleRaster;
    uint32_t m_settleGenerations = kDefaultSettleGenerations;
    // Frame intervals in send intervals, for the budget; written and read by the planning thread.
    double m_meanIntervals = 1;
    double m_latestIntervals = 1;

private:
    std::mutex m_callbackMutex;
    BytesPerSecondCallback m_callback = nullptr;
    void* m_callbackContext = nullptr;
};

}  // namespace Codec
