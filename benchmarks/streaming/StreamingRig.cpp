#include "StreamingRig.h"

#include <Codec/QVMeterCore.h>
#include <CorvexKit/QVMessageInfo.h>
#include <CorvexKit/QVSocket.h>
#include <DravelCodec/CodecConfig.h>
#include <DravelCodec/QVFrameDiff.h>
#include <DravelCodec/QVHuffman.h>
#include <DravelCodec/QVQTables.h>

#include "../../CorvexKit/tests/runtime/TransportTestSupport.h"
#include "../support/CoreList.h"

#include <linux/sock_diag.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace streaming {

namespace {

constexpr int64_t kMaxThroughput = 104'857'600;  // bytes per second, as the video service sets it

}  // namespace

bool loadCodecTables(const std::string& path) {
    std::string error;
    auto config = Codec::CodecConfig::fromPath(path.c_str(), &error);
    if (!config || !QVInitQTables(*config, &error)) {
        std::fprintf(stderr, "cannot load codec tables %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    QVHuffInitEncode();
    QVHuffInitDecode();
    return true;
}

std::optional<LinkPair> LinkPair::open() {
    auto [a, b] = transport_test::udpPair();
    if (!a || !b || a->localPort() == 0 || b->localPort() == 0) return std::nullopt;
    LinkPair pair;
    pair.server = QVSocketRunTime::runTimeForSocketRole(a, QVPeerRoleServer);
    pair.client = QVSocketRunTime::runTimeForSocketRole(b, QVPeerRoleClient);
    if (!pair.server || !pair.client) return std::nullopt;
    pair.server->startWithPulse(true);  // the server's pulses measure the link
    pair.client->startWithPulse(false);
    pair.server->setIdle(false);
    pair.client->setIdle(false);
    return pair;
}

uint64_t LinkPair::clientSocketDrops() const {
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof info;
    if (!client || getsockopt(client->socket()->descriptor(), SOL_SOCKET, SO_MEMINFO, info, &length) != 0 ||
        length <= SK_MEMINFO_DROPS * sizeof info[0])
        return 0;
    return info[SK_MEMINFO_DROPS];
}

void LinkPair::close() {
    if (server) server->close();
    if (client) client->close();
}

Sender::Sender(QVDimension_t size, RateMode mode, std::shared_ptr<QVSocketRunTime> server)
    : server_(std::move(server)) {
    const uint32_t workers = QVCpuCount();
    queue_ = QVBoundedQueue_New(workers + 25);
    frame_ = Codec::Frame::create(size);
    estimator_ = std::make_shared<Codec::TileEstimator>();
    scheduler_ = std::make_shared<Codec::TileScheduler>(size, estimator_);
    scheduler_->setLoadStyle(QVCodecLoadStyleRaster);
    resend_ = std::make_shared<ThreadSafeQueue<Codec::TileInfo>>();

    rateControl_ = QVRateControl::create();
    rateControl_->setMaxThroughput(kMaxThroughput);
    QVMeter::Options options;
    options.send = [server = server_](const std::shared_ptr<QVWriteData>& message, QVError* error) {
        return server->sendMessageChannelTypeIDError(message, QVChannelVideo, 0, message->ID(), error);
    };
    options.networkQuality = [server = server_] { return server->networkQuality(); };
    meter_ = std::make_unique<QVMeter>(nullptr, queue_, rateControl_, std::move(options));
    if (mode == RateMode::topManual) {
        rateControl_->setRateControlMode(QVRateControlModeManual);
        meter_->setManualRateControlBytesPerSecond(QVMeterCore::kMaxManualBytesPerSecond);
    } else {
        rateControl_->setRateControlMode(0);
    }
    scheduler_->setBytesPerSecondCallback(QVMeterBytesPerSecondCallback, meter_.get());
    compressor_ = std::make_shared<Codec::Compressor>(
        size, Codec::CompressorSubsystems{estimator_, scheduler_, resend_, nullptr}, queue_, workers);

    // Lost tiles are encoded again with the next frame, as the video service does; at most one
    // grid's worth waits.
    const QVFrameNumTiles grid = compressor_->numTiles();
    const size_t bound = size_t(grid.tilesX) * grid.tilesY;
    server_->setReceiverTargetForChannelReceiveSelectorLossSelector(
        lossTarget_, QVChannelVideo, nullptr,
        [this, bound](QVSocketRunTime&, const uint32_t* IDs, uint64_t count, uint8_t, uint8_t) {
            lost_.fetch_add(count);
            for (uint64_t i = 0; i < count && resend_->size() < bound; ++i)
                resend_->enqueue(Codec::TileInfo(int(IDs[i] & 0xFFFF)));
        });
    meter_->start();
}

Sender::~Sender() {
    lossTarget_.reset();
    QVBoundedQueue_Close(queue_);
    compressor_.reset();
    meter_.reset();
    QVBoundedQueue_Free(queue_);
}

double threadCpuSeconds(const std::vector<std::string>& prefixes) {
    double total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string taskName;
        if (!std::getline(comm, taskName)) continue;
        if (std::none_of(prefixes.begin(), prefixes.end(),
                         [&](const std::string& p) { return !p.empty() && taskName.rfind(p, 0) == 0; }))
            continue;
        std::ifstream stat(task.path() / "stat");
        std::string text;
        if (!std::getline(stat, text)) continue;
        // After the name in parentheses: field 3 (state) onwards; utime and stime are 14 and 15.
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 1));
        std::string field;
        unsigned long long ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14) ticks += std::strtoull(field.c_str(), nullptr, 10);
        total += double(ticks) / double(sysconf(_SC_CLK_TCK));
    }
    return total;
}

double Sender::meterCpuSeconds() const {
    // The whole name (cut as the kernel keeps it): "QVMeter-1" is no prefix of "QVMeter-12".
    const std::string name = meter_->threadName().substr(0, 15);
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string taskName;
        if (std::getline(comm, taskName) && taskName == name) return threadCpuSeconds({name});
    }
    return 0;
}

double Sender::codecCpuSeconds() const { return threadCpuSeconds({"QVTileWorker", "QVFrameWorker"}); }

uint32_t Sender::queuedTiles() const { return QVBoundedQueue_Count(queue_); }

double Sender::outputQueueMilliseconds() const {
    const uint64_t tiles = meter_->sentTiles();
    const double meanTile = tiles == 0 ? 0 : double(meter_->sentBytes()) / double(tiles);
    return double(queuedTiles()) * meanTile * 1000.0 / double(std::max<int64_t>(1, meter_->bytesPerSecond()));
}

double Sender::meterQueueMilliseconds() const {
    return double(meter_->waitingBytes()) * 1000.0 / double(std::max<int64_t>(1, meter_->bytesPerSecond()));
}

bool Sender::submitWholeFrame(const uint8_t* pixels, uint32_t generation) {
    if (compressor_->busy()) return false;
    const QVDimension_t size = frame_->size();
    compressor_->submitFrameUpdate(*frame_, pixels, Codec::Coord{0, 0}, size, generation, Codec::Coord{0, 0});
    const QVFrameNumTiles grid = compressor_->numTiles();
    QVFrameDiff* diff = QVFrameDiff_NewWithValue(64 * 64, grid.tilesX, grid.tilesY);
    compressor_->nonBlockingCompressFrame(frame_, diff, nullptr, nullptr);
    QVFrameDiff_Free(diff);
    return true;
}

Receiver::Receiver(QVDimension_t size, std::shared_ptr<QVSocketRunTime> client, FrameHandler onFrame)
    : client_(std::move(client)), onFrame_(std::move(onFrame)), decodeThread_([this, size] { decodeLoop(size); }) {
    client_->setReceiverTargetForChannelReceiveSelectorLossSelector(
        target_, QVChannelVideo,
        [this](QVSocketRunTime&, QVReceivedMessages messages, uint8_t, uint8_t) {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [this] { return quit_ || pendingBytes_.size() < kMaxPendingBytes; });
            const bool wasEmpty = pendingLengths_.empty();
            for (const auto& m : messages) {
                pendingBytes_.insert(pendingBytes_.end(), m->bytes(), m->bytes() + m->length());
                pendingLengths_.push_back(uint32_t(m->length()));
                bytes_.fetch_add(m->length(), std::memory_order_relaxed);
            }
            if (wasEmpty && !pendingLengths_.empty()) ready_.notify_one();
        },
        nullptr);
}

Receiver::~Receiver() {
    target_.reset();  // no delivery starts from here on
    client_->close();
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    ready_.notify_one();
    room_.notify_all();
    decodeThread_.join();
}

void Receiver::decodeLoop(QVDimension_t size) {
    // The decoder's workers start from this thread and inherit its cores.
    if (const char* list = std::getenv("QV_STREAMING_RECEIVER_CORES")) {
        const auto cores = coresFromTaskSetList(list);
        if (!cores || pthread_setaffinity_np(pthread_self(), sizeof *cores, &*cores) != 0)
            std::fprintf(stderr, "QV_STREAMING_RECEIVER_CORES=%s: not applied\n", list);
    }
    const QVDravelFrameFormat format = QVDravelFrameFormatMake(size.width, size.height, size.width * 4);
    QVDecoder* decoder = QVDecoderCreateWithThreadCount(format, format, QVCpuCount());
    QVDecoderSetFrameDecodedCallback(decoder, &Receiver::frameDecoded, this);
    // Swapped with the pending buffers, so both keep their capacity from batch to batch.
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> lengths;
    std::vector<const uint8_t*> tiles;
    while (true) {
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return quit_ || !pendingLengths_.empty(); });
            if (quit_) break;
            bytes.swap(pendingBytes_);
            lengths.swap(pendingLengths_);
        }
        room_.notify_all();
        tiles.clear();
        size_t offset = 0;
        for (uint32_t length : lengths) {
            tiles.push_back(bytes.data() + offset);
            offset += length;
        }
        QVDecoderPushTiles(decoder, tiles.data(), lengths.data(), uint32_t(tiles.size()));
        bytes.clear();
        lengths.clear();
    }
    QVDecoderFree(decoder);
}

void Receiver::frameDecoded(const uint8_t* pixels, uint64_t, void* context) {
    auto* self = static_cast<Receiver*>(context);
    self->frames_.fetch_add(1, std::memory_order_relaxed);
    if (self->onFrame_) self->onFrame_(pixels, Clock::now());
}

}  // namespace streaming
