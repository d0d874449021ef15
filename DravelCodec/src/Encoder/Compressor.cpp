#include "Compressor.h"

#include <DravelCodec/QVCodecAssert.h>
#include <DravelCodec/QVTileCoder.h>

#include <algorithm>
#include <sched.h>
#include <future>
#include <thread>
#include <utility>

uint32_t QVCpuCount() {
    // The cores this process may run on (a container or a pinned process gets a share of the
    // machine): a pool sized by the machine would put several workers on each.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return uint32_t(CPU_COUNT(&allowed));
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace Codec {
struct Compressor::Worker {
    explicit Worker(uint32_t seed) : estimatorWork(seed) {}
    QVTileI record;                                // the tile being encoded
    EstimatorWorkspace estimatorWork;              // the estimator's own record and generator
    TileEstimator estimator;                       // this frame's private copy
    std::vector<void*> finished;                   // encoded tiles, not yet handed to the output queue
    size_t kept = 0;                               // of them, those the last hand-off left
    std::shared_ptr<IBufferTileTransform> transform;
};

Compressor::Compressor(QVDimension_t size, CompressorSubsystems subsystems, QVBoundedQueue* outputQueue,
                       uint32_t tileWorkers, uint32_t seed)
    : m_subsystems(std::move(subsystems)), m_outputQueue(outputQueue) {
    m_numTiles = QVCalculateFrameNumTiles(float(size.width), float(size.height));
    if (!m_subsystems.tileEstimator) m_subsystems.tileEstimator = std::make_shared<TileEstimator>();
    tileWorkers = std::max(tileWorkers, 1u);
    m_workers.reserve(tileWorkers);
    for (uint32_t t = 0; t < tileWorkers; ++t) m_workers.push_back(std::make_unique<Worker>(seed + t));
    setupBufferTileTransforms(tileWorkers);
    m_longestHandOff = std::clamp<size_t>(QVBoundedQueue_Capacity(outputQueue), kHandOffBatch, kLongestHandOff);
    m_dispatchCut = std::make_unique<EstimatorWorkspace>(seed);
    // The dispatching thread is a worker too: the pool has a thread for each of the others, and
    // one for the learning when the process has a core beyond the workers. A thread more would
    // only be woken with the others to find nothing to do.
    m_tilePool = std::make_unique<ThreadPool>(tileWorkers - 1 + (tileWorkers < QVCpuCount() ? 1 : 0), "QVTileWorker");
    m_framePool = std::make_unique<ThreadPool>(1, "QVFrameWorker");
}

Compressor::~Compressor() {
    m_framePool.reset();  // a frame still queued there is compressed to the end
    m_tilePool.reset();
    std::lock_guard<std::mutex> lock(m_runMutex);
    settleRuns();
}

void Compressor::setupBufferTileTransforms(uint32_t count) {
    if (!m_subsystems.transformFactory) return;
    for (uint32_t t = 0; t < count; ++t) m_workers[t]->transform = m_subsystems.transformFactory->createBufferTileTransform();
}

void Compressor::compressFrame(const std::shared_ptr<Frame>& frame, QVFrameDiff* diff, FrameCallback callback,
                               const void* context) {
    m_inFlight.fetch_add(1, std::memory_order_acq_rel);
    compressSubmitted(frame, diff, callback, context, nullptr, true);
}

void Compressor::nonBlockingCompressFrame(const std::shared_ptr<Frame>& frame, const QVFrameDiff* diff,
                                          FrameCallback callback, const void* context) {
    QVFrameDiff* copy = diff ? QVFrameDiff_Copy(diff) : nullptr;
    const bool nothingQueued = m_inFlight.fetch_add(1, std::memory_order_acq_rel) == 0;
    // A frame with no changes (a still screen's) is planned here when nothing is queued ahead:
    // it then costs no wake-up of the frame worker.
    const bool unchanged = !copy || QVFrameDiff_NumberDirtyBlocks(copy) == 0;
    if (nothingQueued && unchanged && !callback && planHere(frame, copy)) return;
    auto queued = m_framePool->enqueue([this, frame, copy, callback, context] {
        compressSubmitted(frame, copy, callback, context, nullptr, callback != nullptr);
        QVFrameDiff_Free(copy);
    });
    if (!queued.valid()) {  // only while being destroyed
        QVFrameDiff_Free(copy);
        frameDone();
    }
}

bool Compressor::planHere(const std::shared_ptr<Frame>& frame, QVFrameDiff* diff) {
    // Only a plan with tiles (lost or refined ones) goes to the frame worker, and until it is
    // dispatched no other frame or paste takes the lock.
    std::unique_lock<std::mutex> lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock() || m_dispatchPending || !frame) return false;
    QVFrameDiff* unchanged = diff ? nullptr : QVFrameDiff_NewWithValue(0, m_numTiles.tilesX, m_numTiles.tilesY);
    std::vector<TileInfo> plan = scheduleTiles(*frame, diff ? diff : unchanged);
    QVFrameDiff_Free(unchanged);
    QVFrameDiff_Free(diff);
    if (plan.empty()) {
        lock.unlock();
        frameDone();
        return true;
    }
    m_dispatchPending = true;
    lock.unlock();
    auto queued = m_framePool->enqueue([this, frame, plan = std::move(plan)] {
        std::unique_lock<std::mutex> held(m_lock);
        dispatchCompression(*frame, plan);
        m_dispatchPending = false;
        // Done before the lock goes, as a frame planned under the lock is: a caller that takes
        // the lock next finds this frame no longer in flight.
        frameDone();
        held.unlock();
        m_dispatched.notify_all();
    });
    if (!queued.valid()) {  // only while being destroyed
        {
            std::lock_guard<std::mutex> held(m_lock);
            m_dispatchPending = false;
        }
        m_dispatched.notify_all();
        frameDone();
    }
    return true;
}

std::unique_lock<std::mutex> Compressor::lockPlanned() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_dispatched.wait(lock, [this] { return !m_dispatchPending; });
    return lock;
}

void Compressor::submitFrameUpdate(Frame& frame, const uint8_t* pixels, Coord topLeftTile, QVDimension_t size,
                                   uint32_t generation, Coord cursorTile) {
    const auto lock = lockPlanned();
    pasteShared(frame, FrameUpdate{pixels, topLeftTile, size});
    frame.submitFrameUpdate(nullptr, topLeftTile, size, generation, cursorTile);
}

void Compressor::compressUpdate(const std::shared_ptr<Frame>& frame, const uint8_t* pixels, Coord topLeftTile,
                                QVDimension_t size, uint32_t generation, Coord cursorTile, QVFrameDiff* diff,
                                FrameCallback callback, const void* context) {
    m_inFlight.fetch_add(1, std::memory_order_acq_rel);
    const Update update{FrameUpdate{pixels, topLeftTile, size}, generation, cursorTile};
    compressSubmitted(frame, diff, callback, context, &update, callback != nullptr);
}

void Compressor::submitChangedTiles(Frame& frame, const FrameUpdate& update, const uint32_t* changes,
                                    uint32_t generation, Coord cursorTile) {
    const auto lock = lockPlanned();
    if (update.pixels) {
        // Plain stores: the encoders read the pasted tiles next, and on a loaded machine the
        // stores that bypass the caches were found slower even for a 4K frame.
        const uint32_t y0 = update.topLeftTile.y;
        forEachPasteBand(update, kParallelPastePixels, [&](uint64_t first, uint64_t end) {
            frame.pasteChangedTiles(update, changes, uint32_t(std::min<uint64_t>(y0 + first, UINT32_MAX)),
                                    uint32_t(std::min<uint64_t>(y0 + end, UINT32_MAX)), false);
        });
    }
    frame.submitFrameUpdate(nullptr, update.topLeftTile, update.size, generation, cursorTile);
}

void Compressor::pasteShared(Frame& frame, const FrameUpdate& update) {
    if (!update.pixels) {
        frame.pastePixels(update.pixels, update.topLeftTile, update.size);
        return;
    }
    forEachPasteBand(update, kParallelPastePixels, [&frame, &update](uint64_t first, uint64_t end) {
        const uint64_t y = first * QVTileSide;
        const QVDimension_t rows = QVDimensionMake(update.size.width, std::min<uint64_t>(update.size.height - y, (end - first) * QVTileSide));
        const Coord corner{update.topLeftTile.x, uint32_t(std::min<uint64_t>(update.topLeftTile.y + first, UINT32_MAX))};
        frame.pastePixels(update.pixels + y * update.rowBytes(), corner, rows);
    });
}

void Compressor::forEachPasteBand(const FrameUpdate& update, uint64_t pixels,
                                  const std::function<void(uint64_t first, uint64_t end)>& paste) {
    const QVDimension_t size = update.size;
    const uint64_t tileRows = (uint64_t{size.height} + QVTileSide - 1) / QVTileSide;
    // One band for each pool thread and one for this thread, which would otherwise only wait.
    const uint64_t bands = std::min<uint64_t>(m_tilePool->workerCount() + 1, tileRows);
    // A band of a few rows is not worth a wake-up.
    if (bands <= 1 || uint64_t{size.width} * size.height < pixels) {
        paste(0, tileRows);
        return;
    }
    const uint64_t rowsPerBand = (tileRows + bands - 1) / bands;
    const uint64_t used = (tileRows + rowsPerBand - 1) / rowsPerBand;  // bands of whole rows, at most bands
    auto pastes = m_tilePool->enqueueEach(size_t(used - 1), [&paste, rowsPerBand, tileRows](size_t b) {
        paste((b + 1) * rowsPerBand, std::min(tileRows, (b + 2) * rowsPerBand));
    });
    paste(0, rowsPerBand);
    for (auto& band : pastes)
        if (band.valid()) band.wait();
}

bool Compressor::spareCore() const {
    // Decided when the pool was made: the cores this process may use can change since.
    return m_tilePool->workerCount() >= m_workers.size();
}

void Compressor::pasteUnplanned(Frame& frame, const FrameUpdate& update) {
    const TileRange range = frame.tilesOf(update);
    const size_t tilesX = frame.numTiles().tilesX;
    for (uint32_t y = m_nextPasteRow.fetch_add(1, std::memory_order_relaxed); y < range.y1;
         y = m_nextPasteRow.fetch_add(1, std::memory_order_relaxed))
        for (uint32_t x = range.x0; x < range.x1; ++x)
            if ((m_tileFlags[y * tilesX + x] & (kPlanned | kLeftToPaste)) != kPlanned)
                frame.pasteTile(update, Coord{x, y}, true);
}

bool Compressor::markPlanned(const Frame& frame, const std::vector<TileInfo>& plan) {
    const QVFrameNumTiles grid = frame.numTiles();
    m_tileFlags.assign(size_t(grid.tilesX) * grid.tilesY, 0);
    for (const TileInfo& entry : plan) {
        uint8_t& flags = m_tileFlags[size_t(entry.coord.y) * grid.tilesX + entry.coord.x];
        if (flags & kPlanned) return false;
        flags = kPlanned;
    }
    return true;
}

void Compressor::frameDone() {
    if (m_inFlight.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // Taking the mutex orders this wake-up after a waiter's check of the count.
    std::lock_guard<std::mutex> lock(m_idleMutex);
    m_idle.notify_all();
}

void Compressor::waitUntilIdle() {
    {
        std::unique_lock<std::mutex> lock(m_idleMutex);
        m_idle.wait(lock, [this] { return m_inFlight.load(std::memory_order_acquire) == 0; });
    }
    std::lock_guard<std::mutex> lock(m_runMutex);
    settleRuns();
}

void Compressor::compressSubmitted(const std::shared_ptr<Frame>& frame, QVFrameDiff* diff, FrameCallback callback,
                                   const void* context, const Update* update, bool allQueued) {
    {
        const auto lock = lockPlanned();
        QVFrameDiff* unchanged = diff ? nullptr : QVFrameDiff_NewWithValue(0, m_numTiles.tilesX, m_numTiles.tilesY);
        if (frame) {
            // Planning reads the generation and the cursor, not the pixels.
            if (update)
                frame->submitFrameUpdate(nullptr, update->pixels.topLeftTile, update->pixels.size, update->generation,
                                         update->cursorTile);
            const FrameUpdate* pixels = update && update->pixels.pixels ? &update->pixels : nullptr;
            const uint64_t area = pixels ? uint64_t{pixels->size.width} * pixels->size.height : 0;
            // Small updates are pasted first; with a spare core, a larger one is pasted by its
            // thread while the workers encode (dispatchCompression).
            if (pixels && area < m_tileByTilePastePixels && !(spareCore() && area >= kParallelPastePixels)) {
                pasteShared(*frame, *pixels);
                pixels = nullptr;
            }
            const std::vector<TileInfo> plan = scheduleTiles(*frame, diff ? diff : unchanged);
            if (!plan.empty())
                dispatchCompression(*frame, plan, pixels);
            else if (pixels)
                pasteShared(*frame, *pixels);
        }
        QVFrameDiff_Free(unchanged);
        if (allQueued) {
            std::lock_guard<std::mutex> runLock(m_runMutex);
            settleRuns();
        }
        frameDone();
    }
    if (callback) callback(context);
}

std::vector<TileInfo> Compressor::scheduleTiles(Frame& frame, QVFrameDiff* diff) {
    if (!diff) return {};
    if (m_subsystems.droppedTileQueue)
        for (const TileInfo& lost : m_subsystems.droppedTileQueue->clear())
            if (lost.coord.x < m_numTiles.tilesX && lost.coord.y < m_numTiles.tilesY)
                QVFrameDiff_SetPixelsChangedAtXY(diff, lost.coord.x, lost.coord.y, QVTileSide * QVTileSide);
    if (!m_subsystems.tileScheduler) return {};
    m_subsystems.tileScheduler->noteFrameInterval(frame.interval());
    std::vector<TileInfo> plan = m_subsystems.tileScheduler->scheduleTiles(diff, frame.generation(), frame.cursorTile());
    // Only tiles that the frame can cut are encoded.
    const QVFrameNumTiles grid = frame.numTiles();
    const uint32_t tilesX = std::min(grid.tilesX, m_numTiles.tilesX), tilesY = std::min(grid.tilesY, m_numTiles.tilesY);
    std::erase_if(plan, [&](const TileInfo& t) { return t.coord.x >= tilesX || t.coord.y >= tilesY; });
    return plan;
}

void Compressor::dispatchCompression(Frame& frame, const std::vector<TileInfo>& infos, const FrameUpdate* update) {
    QVCodecAssert(infos.size() > 0);
    if (infos.empty()) return;
    m_closed.store(QVBoundedQueue_IsClosed(m_outputQueue), std::memory_order_relaxed);
    TileEstimator& shared = *m_subsystems.tileEstimator;
    const size_t n = m_workers.size();
    const size_t dealt = infos.size() - 1;  // all but the end-of-frame entry
    for (auto& worker : m_workers) worker->estimator = shared;
    m_nextEntry.store(0, std::memory_order_relaxed);
    m_encoding.store(uint32_t(n), std::memory_order_relaxed);
    m_learners = std::min(n, dealt);
    // Learning runs beside the encodes: this thread starts on it at once, and workers that have
    // no entries left join in. With estimates to start from, a job is one sampled entry's
    // lengths at every state (the costly part), which each copy then learns from in its order
    // once the frame is encoded; before, a job is one copy's whole learning, drawing its
    // initial samples with that worker's generator. Either way the estimates do not depend on
    // which thread did what.
    const bool fromSamples = shared.hasInitialEstimate;
    const size_t stride = kEstimateEvery * n;
    const size_t jobs = !fromSamples ? m_learners : dealt == 0 ? 0 : ((dealt - 1) / stride + 1) * n;
    if (fromSamples && m_sampleLengths.size() < jobs) m_sampleLengths.resize(jobs);
    // Copy t's k-th sample (job k * n + t) is entry k * stride + t.
    const auto sampled = [n, stride](size_t job) { return (job / n) * stride + job % n; };
    // The update goes in tile by tile beside the encodes when each tile is planned once. Learning
    // before estimates exist samples any tile of the frame, so it finds the update pasted.
    if (update && !(fromSamples && markPlanned(frame, infos))) {
        pasteShared(frame, *update);
        update = nullptr;
    }
    if (update) {
        // A sampled tile that the update does not cover wholly is pasted before anyone reads it.
        for (size_t j = 0; j < jobs; ++j) {
            const size_t e = sampled(j);
            if (e >= dealt || frame.wholeTileOf(*update, infos[e].coord)) continue;
            frame.pasteTile(*update, infos[e].coord, false);
            m_tileFlags[size_t(infos[e].coord.y) * frame.numTiles().tilesX + infos[e].coord.x] |= kPasted;
        }
        m_nextPasteRow.store(frame.tilesOf(*update).y0, std::memory_order_relaxed);
    }
    // An update small enough to be pasted before the encodes (which the workers would wait for)
    // is pasted beside them by the spare core's thread, when there is one: the tiles the workers
    // encode straight from the update (whole tiles not rewritten by a transform first) are left to
    // it. Larger ones are pasted by the encoders, from the caches, right after each tile.
    // Whether a worker's transform may rewrite a state-0 tile before it is encoded.
    const bool transforms =
        std::any_of(m_workers.begin(), m_workers.end(), [](const auto& worker) { return worker->transform != nullptr; });
    const bool spareCore = this->spareCore();
    if (update && spareCore && uint64_t{update->size.width} * update->size.height < m_tileByTilePastePixels) {
        const uint32_t tilesX = frame.numTiles().tilesX;
        for (const TileInfo& entry : infos) {
            uint8_t& flags = m_tileFlags[size_t(entry.coord.y) * tilesX + entry.coord.x];
            if (!(flags & kPasted) && !(transforms && entry.qualityState == 0) && frame.wholeTileOf(*update, entry.coord))
                flags |= kLeftToPaste;
        }
    }
    // A sampled entry's encode for the frame gives its length at the entry's own state (when no
    // transform rewrites the tile first): its learning job encodes the other states only.
    for (size_t j = 0; fromSamples && j < jobs; ++j) {
        const size_t e = sampled(j);
        SampleLengths& sample = m_sampleLengths[j];
        sample.encoded = false;
        sample.encodedState = e < dealt && !(transforms && infos[e].qualityState == 0)
                                  ? TileEstimator::stateOf(infos[e].quality)
                                  : QVQualityStateCount;
    }
    // Cuts the sampled entry's tile into cut: the same pixels as the frame's once pasted.
    const auto cutSample = [&frame, &infos, update](size_t e, QVTileI& cut) {
        if (const uint8_t* source = update ? frame.wholeTileOf(*update, infos[e].coord) : nullptr) {
            TileEstimator::cutTile(source, update->rowBytes(), infos[e].coord, frame.generation(), cut);
            return true;
        }
        return TileEstimator::cutTile(frame, infos[e].coord, cut);
    };
    m_nextLearningJob.store(0, std::memory_order_relaxed);
    // Takes the frame's next learning job, if any is left.
    const auto learnOne = [this, &frame, &infos, dealt, jobs, fromSamples, &sampled, &cutSample](QVTileI& cut) {
        const size_t j = m_nextLearningJob.fetch_add(1, std::memory_order_relaxed);
        if (j >= jobs) return false;
        if (!fromSamples) {
            learn(*m_workers[j], j, dealt, infos, frame);
            return true;
        }
        const size_t e = sampled(j);
        TileEstimator::Lengths& lengths = m_sampleLengths[j].lengths;
        std::fill(std::begin(lengths), std::end(lengths), 0);
        if (e < dealt && cutSample(e, cut)) TileEstimator::encodedLengths(cut, lengths, m_sampleLengths[j].encodedState);
        return true;
    };
    const auto learnSome = [&learnOne](QVTileI& cut) {
        while (learnOne(cut)) {
        }
    };

    const auto work = [this, &frame, &infos, update, dealt, fromSamples, n, stride, &learnOne, &learnSome](size_t t) {
        Worker* worker = m_workers[t].get();
        // A worker whose tiles the queue has no room for learns while the consumer catches up.
        const LearnStep learnMeanwhile = [&learnOne, worker] { return learnOne(worker->estimatorWork.tile); };
        // Entries go to whichever worker is free, so no worker waits on another's costly tiles.
        for (EntryRun run = claimEntries(dealt); run.first < run.end; run = claimEntries(dealt))
            for (size_t i = run.first; i < run.end; ++i) {
                const std::optional<uint64_t> length =
                    compressTile(frame, update, infos[i], worker->transform.get(), false, *worker);
                if (fromSamples && i % stride < n && length) {  // a sampled entry: job (i / stride) * n + i % stride
                    SampleLengths& sample = m_sampleLengths[i / stride * n + i % stride];
                    sample.encodedLength = *length;
                    sample.encoded = true;
                }
                if (handOffDue(worker->finished.size() - worker->kept)) handOff(*worker, &learnMeanwhile);
            }
        // What the queue has no room for is left to the last worker out, and this one learns
        // meanwhile instead of waiting for room.
        handOff(*worker, &learnMeanwhile);
        {
            std::lock_guard<std::mutex> lock(m_leftMutex);
            m_left.insert(m_left.end(), worker->finished.begin(), worker->finished.end());
        }
        worker->finished.clear();
        worker->kept = 0;
        // The last worker out queues every other tile, then the end-of-frame tile.
        if (m_encoding.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            compressTile(frame, update, infos.back(), worker->transform.get(), true, *worker);
            std::lock_guard<std::mutex> lock(m_leftMutex);
            m_left.insert(m_left.end(), worker->finished.begin(), worker->finished.end());
            worker->finished.clear();
            handOffLeft();
        }
        learnSome(worker->estimatorWork.tile);
        if (update) pasteUnplanned(frame, *update);
    };
    // This thread takes the last worker's part itself: its encodes start without a wake-up, and
    // one worker costs no hand-over at all. With a core left over, a pool thread starts on the
    // learning at once; without, the workers learn when they are stalled or done (a thread woken
    // while every core is busy may wait behind another worker for milliseconds).
    auto tasks = m_tilePool->enqueueEach(spareCore ? n : n - 1, [this, n, &frame, update, &work, &learnSome](size_t t) {
        if (t + 1 < n) {
            work(t);
        } else {
            if (update) pasteUnplanned(frame, *update);
            learnSome(m_dispatchCut->tile);
        }
    });
    work(n - 1);
    if (update) pasteUnplanned(frame, *update);
    for (auto& task : tasks)
        if (task.valid()) task.wait();
    if (fromSamples) {
        // What the frame's encodes did not give (a closed queue encodes nothing) is encoded here.
        for (size_t j = 0; j < jobs; ++j) {
            SampleLengths& sample = m_sampleLengths[j];
            const QVQualityState state = sample.encodedState;
            if (state == QVQualityStateCount) continue;
            QVTileI& cut = m_dispatchCut->tile;
            sample.lengths[state] = sample.encoded                ? sample.encodedLength
                                    : cutSample(sampled(j), cut) ? TileEstimator::encodedLength(cut, state)
                                                                  : 0;
        }
        for (size_t t = 0; t < m_learners; ++t)
            for (size_t k = 0, e = t; e < dealt; ++k, e += stride)
                m_workers[t]->estimator.learnLengths(m_sampleLengths[k * n + t].lengths);
    }
    mergeLearning();
}

Compressor::EntryRun Compressor::claimEntries(size_t dealt) {
    // Runs shrink as the plan drains: early on they save most claims, and the last ones are
    // single entries, so the workers still finish together.
    const size_t seen = m_nextEntry.load(std::memory_order_relaxed);
    const size_t left = seen < dealt ? dealt - seen : 0;
    const size_t length = std::clamp<size_t>(left / (kClaimShare * m_workers.size()), 1, kLongestClaim);
    const size_t first = m_nextEntry.fetch_add(length, std::memory_order_relaxed);
    return {std::min(first, dealt), std::min(first + length, dealt)};
}

void Compressor::learn(Worker& worker, size_t t, size_t dealt, const std::vector<TileInfo>& infos, const Frame& frame) {
    // Worker t learns from the entries a round-robin deal would have given it, at its positions
    // 0, 40, 80 ...: the estimates do not depend on which worker encoded what.
    const size_t stride = kEstimateEvery * m_workers.size();
    for (size_t e = t; e < dealt; e += stride) worker.estimator.updateEstimates(infos[e], frame, worker.estimatorWork);
}

void Compressor::mergeLearning() {
    // Only copies that sampled carry news; an idle worker's copy would halve the shared estimates
    // (or, before any estimate exists, pull them towards zero).
    TileEstimator& shared = *m_subsystems.tileEstimator;
    for (size_t t = 0; t < m_learners; ++t) {
        if (!shared.hasInitialEstimate)
            shared = m_workers[t]->estimator;
        else
            shared.merge(&m_workers[t]->estimator);
    }
    m_learners = 0;
}

void Compressor::waitUntilLearnt() {
    // A frame merges what it taught before it lets go of the lock.
    const auto lock = lockPlanned();
}

namespace {

// Codes the 64x64 pixels at picture, rows stride bytes apart, as the tile at coord.
QVCompressedTile* encodePictureTile(const uint8_t* picture, size_t stride, Coord coord, uint32_t generation,
                                    QVQualityTuple quality, bool endOfFrame, QVTileI& record) {
    QVCreateTileI(int32_t(coord.x), int32_t(coord.y), nullptr, generation, endOfFrame, &record);
    return QVEncodeTileIFromPicture(picture, stride, &record, quality);
}

}  // namespace

QVCompressedTile* encodeFrameTile(const Frame& frame, Coord coord, QVQualityTuple quality, bool endOfFrame,
                                  IBufferTileTransform* transform, QVTileI& record) {
    const uint8_t* inPlace = transform ? nullptr : frame.wholeTilePixels(coord);
    if (inPlace) return encodePictureTile(inPlace, frame.rowBytes(), coord, frame.generation(), quality, endOfFrame, record);
    if (!frame.getBufferTile(coord, &record.buffer)) return nullptr;
    if (transform) transform->transformBufferTile(&record.buffer);
    QVCreateTileI(int32_t(coord.x), int32_t(coord.y), nullptr, frame.generation(), endOfFrame, &record);
    return QVEncodeTileI(&record, quality);
}

std::optional<uint64_t> Compressor::compressTile(Frame& frame, const FrameUpdate* update, const TileInfo& entry,
                                                 IBufferTileTransform* transform, bool endOfFrame, Worker& worker) {
    IBufferTileTransform* applied = entry.qualityState == 0 ? transform : nullptr;
    const uint8_t flags = update ? m_tileFlags[size_t(entry.coord.y) * frame.numTiles().tilesX + entry.coord.x] : 0;
    const bool pastes = update && !(flags & kPasted);
    // A tile coded from the update's own pixels is copied into the frame afterwards, past the
    // caches: it is read from memory once and not read again this frame.
    const uint8_t* source = pastes && !applied ? frame.wholeTileOf(*update, entry.coord) : nullptr;
    if (pastes && !source) frame.pasteTile(*update, entry.coord, false);
    std::optional<uint64_t> length;
    if (m_outputQueue && !m_closed.load(std::memory_order_relaxed)) {
        QVCompressedTile* cmp = source ? encodePictureTile(source, update->rowBytes(), entry.coord, frame.generation(),
                                                           entry.quality, endOfFrame, worker.record)
                                       : encodeFrameTile(frame, entry.coord, entry.quality, endOfFrame, applied, worker.record);
        if (cmp) {
            cmp->messageID = entry.getMessageID();
            QVCodecAssert(cmp->length > 0);
            QVCodecAssert(cmp->length < 32 * 1024);
            worker.finished.push_back(cmp);
        }
        length = cmp ? cmp->length : 0;
    }
    if (source && !(flags & kLeftToPaste)) frame.pasteTile(*update, entry.coord, true);
    return length;
}

bool Compressor::handOffDue(size_t fresh) const {
    return fresh >= m_longestHandOff || (fresh >= kHandOffBatch && !QVBoundedQueue_ConsumerAsleep(m_outputQueue));
}

void Compressor::handOffLeft() {
    std::lock_guard<std::mutex> lock(m_runMutex);
    PostedRun& posted = m_posted[m_nextPost];
    m_nextPost ^= 1;
    // The run of two frames before is in long since unless the consumer fell far behind; the
    // previous frame's may still wait, and this one goes in after it.
    settleRun(posted);
    // The consumer takes the run straight from posted.tiles, after what is queued; this thread
    // goes on to the learning without waiting for it, and the frame may return before it is in.
    posted.tiles.swap(m_left);
    QVBoundedQueue_PostRun(m_outputQueue, &posted.run, posted.tiles.data(), uint32_t(posted.tiles.size()));
    if (!QVBoundedQueue_RunWaiting(&posted.run)) settleRun(posted);
}

void Compressor::settleRun(PostedRun& posted) {
    std::vector<void*>& tiles = posted.tiles;
    const uint32_t taken = QVBoundedQueue_WaitRun(m_outputQueue, &posted.run);
    if (taken < tiles.size()) {  // closed: the rest is nobody's
        m_closed.store(true, std::memory_order_relaxed);
        for (size_t i = taken; i < tiles.size(); ++i) QVCompressedTileFree(static_cast<QVCompressedTile*>(tiles[i]));
    }
    tiles.clear();
}

void Compressor::settleRuns() {
    settleRun(m_posted[m_nextPost]);
    settleRun(m_posted[m_nextPost ^ 1]);
}

void Compressor::handOff(Worker& worker, const LearnStep* learnMeanwhile) {
    std::vector<void*>& finished = worker.finished;
    const size_t count = finished.size();
    bool closed = false;
    size_t taken = count ? QVBoundedQueue_TryEnqueueBatch(m_outputQueue, finished.data(), uint32_t(count), &closed) : 0;
    // With kBacklog tiles kept, learning comes first; with nothing left to learn, the worker waits
    // for room for its oldest kHandOffBatch.
    while (!closed && count - taken >= kBacklog) {
        if (learnMeanwhile && (*learnMeanwhile)()) {
            taken += QVBoundedQueue_TryEnqueueBatch(m_outputQueue, finished.data() + taken, uint32_t(count - taken), &closed);
            continue;
        }
        const uint32_t queued = QVBoundedQueue_EnqueueBatch(m_outputQueue, finished.data() + taken, kHandOffBatch);
        closed = queued < kHandOffBatch;
        taken += queued;
        if (!closed)
            taken += QVBoundedQueue_TryEnqueueBatch(m_outputQueue, finished.data() + taken, uint32_t(count - taken), &closed);
        break;
    }
    if (closed) {  // the rest is nobody's
        m_closed.store(true, std::memory_order_relaxed);
        for (size_t i = taken; i < count; ++i) QVCompressedTileFree(static_cast<QVCompressedTile*>(finished[i]));
        taken = count;
    }
    finished.erase(finished.begin(), finished.begin() + ptrdiff_t(taken));
    worker.kept = finished.size();
}

}  // namespace Codec
