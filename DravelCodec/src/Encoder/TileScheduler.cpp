#include "TileScheduler.h"

#include <DravelCodec/QVCodecAssert.h>

#include <utility>

namespace Codec {

namespace {

// Visits every tile of the diff by ascending priority; f(x, y) returns false to stop.
template <class F>
void forEachByPriority(const QVFrameDiff* diff, F f) {
    QVFrameDiffIter* iter = QVFrameDiffIter_New(diff);
    if (!iter) return;
    uint32_t x = 0, y = 0;
    while (QVFrameDiffIter_Next(iter, &x, &y))
        if (!f(x, y)) break;
    QVFrameDiffIter_Free(iter);
}

TileInfo planned(uint32_t x, uint32_t y, QVQualityState state, uint32_t pixelsChanged, uint32_t generation) {
    TileInfo info;
    info.coord = Coord{x, y};
    info.quality = QVQQualityTupleFromQualityState(state);
    info.pixelsChanged = pixelsChanged;
    info.generation = generation;
    info.qualityState = state;
    return info;
}

}  // namespace

TileScheduler::TileScheduler(QVDimension_t size, std::shared_ptr<TileEstimator> estimator)
    : m_estimator(std::move(estimator)) {
    m_numTiles = QVCalculateFrameNumTiles(float(size.width), float(size.height));
    m_frameState = QVFrameState_New(m_numTiles);
    if (!m_estimator) m_estimator = std::make_shared<TileEstimator>();
}

TileScheduler::~TileScheduler() {
    QVFrameState_Free(m_frameState);
}

void TileScheduler::setBytesPerSecondCallback(BytesPerSecondCallback callback, void* context) {
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_callback = callback;
    m_callbackContext = context;
}

void TileScheduler::removeBytesPerSecondCallback() {
    setBytesPerSecondCallback(nullptr, nullptr);
}

uint64_t TileScheduler::getBytesPerFrame() {
    BytesPerSecondCallback callback;
    void* context;
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        QVCodecAssert(m_callback != nullptr);
        callback = m_callback;
        context = m_callbackContext;
    }
    if (!callback) return 0;
    const uint64_t rate = callback(context);
    return uint64_t(double(rate / kSendIntervalsPerSecond) * kBudgetShare * frameIntervals());
}

void TileScheduler::noteFrameInterval(std::chrono::microseconds interval) {
    if (interval.count() <= 0) return;
    const double intervals = std::chrono::duration<double>(interval).count() * double(kSendIntervalsPerSecond);
    m_latestIntervals = std::clamp(intervals, 1.0, kLongestFrameIntervals);
    m_meanIntervals += kIntervalWeight * (m_latestIntervals - m_meanIntervals);
}

QVQualityState TileScheduler::highestPossibleUniformQualityForDiff(const QVFrameDiff* diff) {
    const uint64_t dirty = diff ? QVFrameDiff_NumberDirtyBlocks(diff) : 0;
    const uint64_t share = getBytesPerFrame() / (dirty + 1);
    for (QVQualityState s = 0; s < QVQualityStateCount; ++s)
        if (share > m_estimator->estimate[s]) return s;
    return kFallbackState;
}

std::vector<TileInfo> TileScheduler::scheduleChangedTilesInDiff(const QVFrameDiff* diff, QVQualityState uniform,
                                                                 uint32_t generation, uint64_t* budget) {
    std::vector<TileInfo> plan;
    if (!diff || !m_frameState || uniform >= QVQualityStateCount) return plan;
    plan.reserve(QVFrameDiff_NumberDirtyBlocks(diff));
    const QVQualityState better = uniform == 0 ? 0 : uniform - 1;
    const uint64_t cost = m_estimator->estimate[better];
    forEachByPriority(diff, [&](uint32_t x, uint32_t y) {
        const uint32_t changed = QVFrameDiff_GetPixelsChangedAtXY(diff, x, y);
        if (changed == 0) return true;
        QVQualityState state = uniform;
        if (*budget > cost) {
            state = better;
            *budget -= cost;
        }
        plan.push_back(planned(x, y, state, changed, generation));
        QVFrameState_SetStateAtXY(m_frameState, QVFrameStateEntry{generation, state}, x, y);
        return true;
    });
    return plan;
}

std::vector<TileInfo> TileScheduler::scheduleHighQualityUpdatesInDiff(const QVFrameDiff* diff, uint32_t generation,
                                                                      uint64_t* budget) {
    std::vector<TileInfo> plan;
    if (!diff || !m_frameState) return plan;
    const uint64_t cost = m_estimator->estimate[0];
    forEachByPriority(diff, [&](uint32_t x, uint32_t y) {
        // Nothing later can be afforded either: the budget only changes when a tile is taken.
        if (*budget == 0 || *budget <= cost) return false;
        const QVFrameStateEntry last = QVFrameState_GetStateAtXY(m_frameState, x, y);
        if (last.qualityState == 0) return true;
        if (uint32_t(generation - last.generation) <= m_settleGenerations) return true;
        plan.push_back(planned(x, y, 0, QVFrameDiff_GetPixelsChangedAtXY(diff, x, y), generation));
        *budget -= cost;
        QVFrameState_SetStateAtXY(m_frameState, QVFrameStateEntry{generation, 0}, x, y);
        return true;
    });
    return plan;
}

std::vector<TileInfo> TileScheduler::scheduleTiles(QVFrameDiff* diff, uint32_t generation, Coord cursorTile) {
    if (!diff) return {};
    const uint64_t dirty = QVFrameDiff_NumberDirtyBlocks(diff);
    const QVQualityState uniform = highestPossibleUniformQualityForDiff(diff);
    const uint64_t budget = getBytesPerFrame();
    const uint64_t spent = dirty * m_estimator->estimate[uniform];
    uint64_t remaining = spent < budget ? budget - spent : 0;

    if (m_loadStyle == QVCodecLoadStyleCircle)
        QVFrameDiff_CalculatePrioritiesCircleLoad(diff, cursorTile.x, cursorTile.y);
    else
        QVFrameDiff_CalculatePrioritiesRasterLoad(diff);

    std::vector<TileInfo> plan = scheduleChangedTilesInDiff(diff, uniform, generation, &remaining);
    std::vector<TileInfo> refinements = scheduleHighQualityUpdatesInDiff(diff, generation, &remaining);
    plan.insert(plan.end(), refinements.begin(), refinements.end());
    return plan;
}

QVFrameStateEntry TileScheduler::frameStateAt(uint32_t x, uint32_t y) const {
    if (!m_frameState) return QVFrameStateEntry{0, 0};
    return QVFrameState_GetStateAtXY(m_frameState, x, y);
}

}  // namespace Codec
