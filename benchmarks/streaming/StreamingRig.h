#pragma once
// The sending pipeline of the video service and an in-process receiving peer, joined by a pair of
// datagram run times over 127.0.0.1: the compressor fills the bounded output queue, the meter
// paces its tiles onto channel 6 of the server's run time under the rate control (fed by the
// run time's own round-trip and throughput estimates), the client's run time delivers them to a
// decoder, and losses reported by the client's books go back into the resend queue. Used by the
// streaming benchmark; one rig per run, built and torn down on one thread.
#include <Codec/QVMeter.h>

#include <CorvexKit/QVSocketRunTime.h>
#include <DravelCodec/Compressor.h>
#include <DravelCodec/Frame.h>
#include <DravelCodec/QVBoundedQueue.h>
#include <DravelCodec/QVDecoder.h>
#include <DravelCodec/ThreadSafeQueue.h>
#include <DravelCodec/TileEstimator.h>
#include <DravelCodec/TileInfo.h>
#include <DravelCodec/TileScheduler.h>
#include <RateControl/QVRateControl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace streaming {

using Clock = std::chrono::steady_clock;

// Loads the codec's quantiser tables from "qtables.json" at path and the Huffman tables; false
// with a message on standard error when they cannot be read.
bool loadCodecTables(const std::string& path);

// CPU seconds used so far by this process's threads whose names start with one of prefixes.
double threadCpuSeconds(const std::vector<std::string>& prefixes);

// A server (sending) and a client (receiving) datagram run time on 127.0.0.1, pulses running.
struct LinkPair {
    static std::optional<LinkPair> open();
    void close();
    std::shared_ptr<QVSocketRunTime> server;
    std::shared_ptr<QVSocketRunTime> client;
    // Datagrams the kernel dropped so far because the client's receive buffer was full.
    uint64_t clientSocketDrops() const;
};

enum class RateMode {
    topManual,  // rate-control mode 3 at the highest manual rate
    kalman,     // the Kalman-filter rate control on the network's starting rate
};

// Compressor, output queue, meter and rate control for frames of one size, sending on the
// server run time. Frames come from capture (frame() and compressor() handed to a display
// stream) or from submitWholeFrame(). Destruction closes the queue before the compressor goes, so
// it never waits for a stalled link.
class Sender {
public:
    Sender(QVDimension_t size, RateMode mode, std::shared_ptr<QVSocketRunTime> server);
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    const std::shared_ptr<Codec::Frame>& frame() const { return frame_; }
    const std::shared_ptr<Codec::Compressor>& compressor() const { return compressor_; }
    // Copies tightly packed BGRA pixels of the frame's size into the frame and compresses it with
    // every tile changed, unless a frame is still in flight (false then).
    bool submitWholeFrame(const uint8_t* pixels, uint32_t generation);
    // The meter's current rate, bytes per second.
    int64_t bytesPerSecond() const { return meter_->bytesPerSecond(); }
    uint64_t lostTiles() const { return lost_.load(); }
    // Tiles the meter has sent so far.
    uint64_t sentTiles() const { return meter_->sentTiles(); }
    // CPU seconds the meter's thread (the output queue's consumer) has used so far; 0 when the
    // thread cannot be found.
    double meterCpuSeconds() const;
    // CPU seconds the compressor's threads (its frame worker and tile workers) have used so far.
    double codecCpuSeconds() const;
    // Encoded tiles waiting in the output queue now.
    uint32_t queuedTiles() const;
    // What the queue and the meter hold now, in milliseconds of the metered rate: the queued
    // tiles at the mean size of the tiles sent so far, and what the meter has taken and not sent.
    double outputQueueMilliseconds() const;
    double meterQueueMilliseconds() const;
    const std::shared_ptr<QVRateControl>& rateControl() const { return rateControl_; }

private:
    const std::shared_ptr<QVSocketRunTime> server_;
    QVBoundedQueue* queue_ = nullptr;
    std::shared_ptr<Codec::Frame> frame_;
    std::shared_ptr<Codec::TileEstimator> estimator_;
    std::shared_ptr<Codec::TileScheduler> scheduler_;
    std::shared_ptr<ThreadSafeQueue<Codec::TileInfo>> resend_;
    std::shared_ptr<Codec::Compressor> compressor_;
    std::shared_ptr<QVRateControl> rateControl_;
    std::unique_ptr<QVMeter> meter_;
    std::shared_ptr<int> lossTarget_ = std::make_shared<int>(0);
    std::atomic<uint64_t> lost_{0};
};

// Decodes what the client run time receives on channel 6, as a tablet does: the receive thread
// only copies each tile out of the lane's buffer (which the lane reuses) and goes back to the
// socket; a decode thread of its own feeds the decoder, whose workers it starts, so decoding never
// holds up receiving. With QV_STREAMING_RECEIVER_CORES set (a taskset list, e.g. "6,7") the
// decode thread and the decoder's workers run on those cores only: the tablet's own. onFrame
// runs on the decode thread for every decoded frame, with the whole BGRA picture (width * 4
// bytes a row).
class Receiver {
public:
    using FrameHandler = std::function<void(const uint8_t* pixels, Clock::time_point decodedAt)>;
    Receiver(QVDimension_t size, std::shared_ptr<QVSocketRunTime> client, FrameHandler onFrame);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    uint64_t bytes() const { return bytes_.load(); }
    uint64_t frames() const { return frames_.load(); }

private:
    static void frameDecoded(const uint8_t* pixels, uint64_t length, void* context);
    void decodeLoop(QVDimension_t size);

    // Tiles received and not yet decoded, back to back, past which the receive thread waits (as
    // a tablet whose decoder falls behind stops reading its socket).
    static constexpr size_t kMaxPendingBytes = 32u << 20;

    const std::shared_ptr<QVSocketRunTime> client_;
    const FrameHandler onFrame_;
    std::shared_ptr<int> target_ = std::make_shared<int>(0);
    std::atomic<uint64_t> bytes_{0};
    std::atomic<uint64_t> frames_{0};
    std::mutex mutex_;
    std::condition_variable ready_;  // tiles waiting, or quitting
    std::condition_variable room_;   // the decode thread took the waiting tiles
    std::vector<uint8_t> pendingBytes_;
    std::vector<uint32_t> pendingLengths_;
    bool quit_ = false;
    std::thread decodeThread_;
};

}  // namespace streaming
