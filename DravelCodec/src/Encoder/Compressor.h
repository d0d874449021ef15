#pragma once
// Codec::Compressor: turns a frame and its change map into compressed tiles in the bounded output
// queue.
//
// Per frame: lost tiles are folded into the change map, the scheduler plans, the tile workers (the
// last of them the thread that dispatched the frame) take the plan's entries but the last from a
// shared cursor in plan order, a few at a time, and hand their tiles to the output queue in runs,
// keeping what a full queue has no room for; the worker that finishes last posts what the others
// kept, then the last entry with the end-of-frame flag, as one run that the consumer takes while
// the frame goes on (and may return). Worker t's estimator copy learns from the
// entries a round-robin deal would have given it (entry i to worker i mod n, its 1st, 41st ...);
// the sampled entries' encodes at every state are taken up by workers that have no entries left or
// whose tiles a full queue has no room for, and at once by a pool thread when a core is left over
// for it, so they stay off the encodes' path. The copies learn from them in their order and are
// merged into the shared estimator, in worker order, before the frame lets go of the lock. Frames
// are compressed one at a time under one lock held from planning to the frame's last posted tile,
// and nothing enqueued after a waiting run goes in before it, so tiles of two frames never mix in
// the queue. A full output queue makes the workers wait, which keeps the compressor busy.
//
// Held by shared ownership (video service, capture engine). compressFrame and
// nonBlockingCompressFrame may be called from any thread; busy() from any thread. Each worker
// owns its tile record, estimator workspace (seeded generator), estimator copy and transform;
// whichever thread does worker t's first-frame learning uses worker t's workspace and copy.
// Destruction finishes every queued frame, and waits for its posted runs to be taken: close the
// output queue before destroying a compressor whose queue nobody drains.

#include <DravelCodec/CompressorSubsystems.h>
#include <DravelCodec/Frame.h>
#include <DravelCodec/QVBoundedQueue.h>
#include <DravelCodec/QVFrameDiff.h>
#include <DravelCodec/QVTileCoder.h>
#include <DravelCodec/ThreadPool.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The number of cores this process may run on (its CPU affinity), at least 1.
uint32_t QVCpuCount();

namespace Codec {

// Codes the frame's tile at coord into record's header fields (generation, endOfFrame) at the
// tuple, as the compressor does: a whole tile is coded where it lies in the frame; an edge tile,
// or one that a transform rewrites first, is cut into the record's buffer. Null when the tile is
// outside the grid or could not be coded.
QVCompressedTile* encodeFrameTile(const Frame& frame, Coord coord, QVQualityTuple quality, bool endOfFrame,
                                  IBufferTileTransform* transform, QVTileI& record);

class Compressor {
public:
    using FrameCallback = void (*)(const void* context);

    // A worker copy learns from its 1st, 41st, 81st ... tile of each frame.
    static constexpr uint32_t kEstimateEvery = 40;
    static constexpr uint32_t kDefaultSeed = 1;
    // A worker hands its encoded tiles to the output queue once it has kHandOffBatch and the
    // consumer is awake (handing over then wakes nobody), or once it has its longest run while
    // the consumer sleeps, and the rest at the end of its share: a consumer that drains faster
    // than tiles come then sleeps and wakes once per long run rather than once per tile. The
    // longest run is the queue's capacity within kHandOffBatch and kLongestHandOff: runs that
    // together overfill the queue cost no sleep (see kBacklog).
    static constexpr size_t kHandOffBatch = 8;
    static constexpr size_t kLongestHandOff = 32;
    // Hand-offs during a share do not wait: what a full queue has no room for stays with the
    // worker, which encodes on instead of sleeping, until it keeps kBacklog tiles; then it takes
    // the frame's learning jobs while any are left, and only then waits for room for its oldest
    // kHandOffBatch. What it keeps at the end of its share is queued by the last worker out,
    // before the end-of-frame tile, while the others go on learning. A quarter of a 4K frame's
    // tiles: a worker that waits mid-frame leaves its core idle until the consumer, which shares
    // the cores with the workers, has drained half the queue.
    static constexpr size_t kBacklog = 512;
    // Workers claim plan entries in runs of up to kLongestClaim, at most 1/kClaimShare of what
    // is left per worker: one claim per tile made the shared cursor's cache line the busiest
    // memory of a many-core frame.
    static constexpr size_t kLongestClaim = 8;
    static constexpr size_t kClaimShare = 8;
    // Updates smaller than this many pixels are pasted on the calling thread.
    static constexpr uint64_t kParallelPastePixels = 256 * 1024;
    // compressUpdate pastes updates of at least this many pixels tile by tile beside the encodes.
    // A smaller one is likely to stay in the caches: it is pasted first, by every thread at once
    // and in order (which the prefetchers follow best), and its tiles are then read from the
    // caches. A larger one would be read from memory twice. With a core left beside the workers,
    // updates of at least kParallelPastePixels go tile by tile too, the spare core's thread pasting
    // them while the workers encode: the workers then never wait for a paste.
    static constexpr uint64_t kTileByTilePastePixels = 4 * 1024 * 1024;

    // tileWorkers: the tile pool's size (QVCpuCount() in production, at least 1). seed: the
    // first worker's estimator generator; worker t uses seed + t.
    Compressor(QVDimension_t size, CompressorSubsystems subsystems, QVBoundedQueue* outputQueue,
               uint32_t tileWorkers = QVCpuCount(), uint32_t seed = kDefaultSeed);
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // Compresses one frame and returns once its last tile is queued; then calls callback(context)
    // on this thread. The diff stays the caller's: its priorities are filled and lost tiles are
    // marked in it. A null diff counts as nothing changed. An empty plan queues nothing.
    // Without a callback, nonBlockingCompressFrame and compressUpdate let the frame end with its
    // last tiles still waiting at the back of the output queue (see busy()); a later frame's
    // tiles go in after them.
    void compressFrame(const std::shared_ptr<Frame>& frame, QVFrameDiff* diff, FrameCallback callback,
                       const void* context);
    // Copies the diff and compresses the copy on the frame worker, in submission order; the
    // caller may free its diff at once. A frame without changes, with nothing queued ahead and no
    // callback, is planned on the calling thread (which does not wait for encoding), and only a
    // plan with tiles wakes the frame worker.
    void nonBlockingCompressFrame(const std::shared_ptr<Frame>& frame, const QVFrameDiff* diff,
                                  FrameCallback callback, const void* context);

    // Frame::submitFrameUpdate with the paste shared out over the tile workers and the calling
    // thread, each taking a band of whole tile rows. Waits for a frame being compressed to
    // finish first.
    void submitFrameUpdate(Frame& frame, const uint8_t* pixels, Coord topLeftTile, QVDimension_t size,
                           uint32_t generation, Coord cursorTile);
    // The same for the update's changed tiles only (Frame::pasteChangedTiles; changes null:
    // every tile), in bands of whole tile rows; the others are left as they are.
    void submitChangedTiles(Frame& frame, const FrameUpdate& update, const uint32_t* changes, uint32_t generation,
                            Coord cursorTile);
    // submitFrameUpdate then compressFrame, with the same tiles queued and the same frame left,
    // but a large update is read from memory once: a planned tile that the update covers wholly
    // is encoded from the update's pixels by its worker, which then copies it into the frame past
    // the caches; other planned tiles are pasted by their worker just before it encodes them, and
    // the rest of the update by the workers once the plan is done. pixels must stay valid until
    // it returns. It returns once every tile is encoded, while the consumer may still be taking
    // the last ones; with a callback, once they are all queued.
    void compressUpdate(const std::shared_ptr<Frame>& frame, const uint8_t* pixels, Coord topLeftTile,
                        QVDimension_t size, uint32_t generation, Coord cursorTile, QVFrameDiff* diff,
                        FrameCallback callback, const void* context);

    // True from the moment a frame is submitted until its last tile is queued: the frame must
    // not be pasted into meanwhile.
    bool busy() const {
        return m_inFlight.load(std::memory_order_acquire) > 0 || QVBoundedQueue_RunWaiting(&m_posted[0].run) ||
               QVBoundedQueue_RunWaiting(&m_posted[1].run);
    }
    // Blocks until no frame is in flight and every tile is queued.
    void waitUntilIdle();
    // Blocks until what the frame being compressed teaches is merged into the shared estimator.
    void waitUntilLearnt();

    uint32_t tileWorkerCount() const { return uint32_t(m_workers.size()); }
    // Whether a core was left beside the workers: a pool thread then learns and pastes beside
    // their encodes instead of encoding.
    bool spareCore() const;
    // kTileByTilePastePixels unless set otherwise.
    void setTileByTilePastePixels(uint64_t pixels) { m_tileByTilePastePixels = pixels; }
    QVFrameNumTiles numTiles() const { return m_numTiles; }

private:
    struct Worker;

    struct Update {
        FrameUpdate pixels;
        uint32_t generation;
        Coord cursorTile;
    };
    // An update, when given, is submitted into the frame as compressUpdate describes.
    // allQueued: returns once the frame's last tile is queued, rather than with the last worker's
    // run still waiting.
    void compressSubmitted(const std::shared_ptr<Frame>& frame, QVFrameDiff* diff, FrameCallback callback,
                           const void* context, const Update* update, bool allQueued);
    // Marks the plan's tiles in m_tileFlags; false when a tile is planned twice.
    bool markPlanned(const Frame& frame, const std::vector<TileInfo>& plan);
    std::vector<TileInfo> scheduleTiles(Frame& frame, QVFrameDiff* diff);
    void dispatchCompression(Frame& frame, const std::vector<TileInfo>& plan, const FrameUpdate* update = nullptr);
    // The update pasted in bands of whole tile rows by the tile workers and this thread.
    void pasteShared(Frame& frame, const FrameUpdate& update);
    // paste(first, end) over the update's tile rows [0, rows), cut into bands for the tile workers
    // and this thread; on this thread alone for an update of fewer than pixels.
    void forEachPasteBand(const FrameUpdate& update, uint64_t pixels,
                          const std::function<void(uint64_t first, uint64_t end)>& paste);
    // Pastes the update's tiles that the plan does not hold or left to it (kLeftToPaste), a tile
    // row at a time from a shared cursor.
    void pasteUnplanned(Frame& frame, const FrameUpdate& update);
    // One of the frame's learning jobs; false when none was left.
    using LearnStep = std::function<bool()>;
    // Encodes the entry into worker.finished, pasting the update's part of its tile first or
    // after (not when the frame's dispatcher pasted it already); handOff moves a worker's
    // finished tiles into the output queue in one step (one wake-up of a sleeping consumer at
    // most): what fits (see kBacklog), learning by learnMeanwhile while the worker keeps too many.
    // Returns the encoded length (0 when the encode failed), nothing when it encoded nothing.
    std::optional<uint64_t> compressTile(Frame& frame, const FrameUpdate* update, const TileInfo& entry,
                                         IBufferTileTransform* transform, bool endOfFrame, Worker& worker);
    void handOff(Worker& worker, const LearnStep* learnMeanwhile);
    // The next run of the frame's first dealt plan entries, [first, end); empty once none is left.
    struct EntryRun {
        size_t first, end;
    };
    EntryRun claimEntries(size_t dealt);
    // Posts m_left as one run, which the consumer takes while this thread goes on; the run
    // posted two frames before is waited for first. Under m_leftMutex.
    void handOffLeft();
    // A run posted at the end of a frame, with its tiles, kept until it is all queued.
    struct PostedRun {
        std::vector<void*> tiles;
        QVBoundedQueueRun run;
    };
    // Waits until posted is all queued, and frees what a closed queue refused. Under m_runMutex.
    void settleRun(PostedRun& posted);
    // Both runs, oldest first. Under m_runMutex.
    void settleRuns();
    // Whether a worker with fresh tiles encoded since its last hand-off hands over now.
    bool handOffDue(size_t fresh) const;
    // Worker t's learning from the frame's entries, into worker's copy with worker's workspace.
    void learn(Worker& worker, size_t t, size_t dealt, const std::vector<TileInfo>& infos, const Frame& frame);
    // Merges the learners' copies, in worker order. Under m_lock.
    void mergeLearning();
    // Plans the frame on the calling thread when the lock is free;
    // false leaves the frame (and its diff, taken otherwise) to the frame worker.
    bool planHere(const std::shared_ptr<Frame>& frame, QVFrameDiff* diff);
    // m_lock, once a plan made by planHere is dispatched.
    std::unique_lock<std::mutex> lockPlanned();
    void setupBufferTileTransforms(uint32_t count);
    void frameDone();

    CompressorSubsystems m_subsystems;
    QVFrameNumTiles m_numTiles{0, 0};
    QVBoundedQueue* m_outputQueue;  // not owned
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::mutex m_lock;
    std::atomic<uint32_t> m_inFlight{0};
    // The frame's next unclaimed plan entry, taken by every worker: a cache line of its own.
    alignas(64) std::atomic<size_t> m_nextEntry{0};
    alignas(64) std::atomic<uint32_t> m_encoding{0};  // workers still encoding the frame's entries
    std::atomic<size_t> m_nextLearningJob{0};  // the frame's next learning job nobody took
    // Tiles the workers had no room for at the end of their shares, for the last worker out.
    std::mutex m_leftMutex;
    std::vector<void*> m_left;
    // The last two frames' runs, which may wait at the back of the output queue after their
    // frames have returned; m_posted[m_nextPost] is the older one, posted into next.
    std::mutex m_runMutex;
    PostedRun m_posted[2];
    size_t m_nextPost = 0;
    std::atomic<uint32_t> m_nextPasteRow{0};   // the update's next tile row left to pasteUnplanned
    // Per tile of the frame being compressed with an update: kPlanned, kPasted, and kLeftToPaste
    // for a planned tile that pasteUnplanned pastes, not its encoder.
    static constexpr uint8_t kPlanned = 1, kPasted = 2, kLeftToPaste = 4;
    std::vector<uint8_t> m_tileFlags;
    std::atomic<bool> m_closed{false};
    size_t m_longestHandOff = kHandOffBatch;
    uint64_t m_tileByTilePastePixels = kTileByTilePastePixels;
    // How many workers' copies learn from the frame and are to be merged; set under m_lock
    // before the frame's workers start.
    size_t m_learners = 0;
    // Each sampled entry's lengths, by learning job; the cut record of the pool thread that learns
    // from the start (and of the dispatching thread once the frame is encoded).
    struct SampleLengths {
        TileEstimator::Lengths lengths;
        // The state whose length the entry's own encode gives (QVQualityStateCount: none), and
        // that length once the encode is done.
        QVQualityState encodedState;
        bool encoded;
        uint64_t encodedLength;
    };
    std::vector<SampleLengths> m_sampleLengths;
    std::unique_ptr<EstimatorWorkspace> m_dispatchCut;
    // A plan made on a caller's thread waits for the frame worker to dispatch it. Under m_lock.
    bool m_dispatchPending = false;
    std::condition_variable m_dispatched;
    std::mutex m_idleMutex;
    std::condition_variable m_idle;
    std::unique_ptr<ThreadPool> m_tilePool;
    std::unique_ptr<ThreadPool> m_framePool;
};

}  // namespace Codec
