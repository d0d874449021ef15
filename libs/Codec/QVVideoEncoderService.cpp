#include <Codec/QVVideoEncoderService.h>

#include <Analytics/QVAnalytics.h>
#include <Codec/QVCodecTableLease.h>
#include <Codec/QVMeterCore.h>
#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVGeometry.h>
#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVHostChannelDriver.h>
#include <DravelCodec/ColorGamutTransformFactory.h>
#include <DravelCodec/CompressorSubsystems.h>
#include <DravelCodec/QVQTables.h>
#include <DravelGPU/QVCLDevice.h>
#include <DravelGPU/QVCaptureScreen.h>
#include <Platform/Base/Bundle.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Thread.h>
#include <Platform/Display/Screen.h>
#include <RateControl/QVRateControlRecorder.h>
#include <ScreenManagerUI/NSScreen+Extra.h>
#include <ScreenManagerUI/QVScreenSelection.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

namespace {

constexpr int64_t kMaxThroughput = 104857600;  // bytes per second
// Lost-tile identifiers carry a column and a row of 8 bits each.
constexpr uint32_t kMaxGridSide = 256;

std::string trimmed(std::string_view text) {
    constexpr std::string_view blank = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(blank);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(blank) - first + 1));
}

// A value bound from the runtime tree that capture knows; anything else reaches capture as 0.
int captureSetting(int value, int high, const char* name, QVLogThrottle& log) {
    if (value >= 0 && value <= high) return value;
    log.logError("%s %d is out of range; capture uses 0", name, value);
    return 0;
}

int saturatedInt(int64_t value) {
    return int(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// The captured screen's colour profile: the one its window system publishes, else sRGB (said
// once per screen).
std::vector<uint8_t> screenColorProfile(const Platform::Screen& screen) {
    auto profile = screen.iccProfile();
    if (!profile.empty()) return profile;
    static std::mutex mutex;
    static std::set<Platform::Display::DisplayID> told;
    bool first = false;
    {
        std::lock_guard lock(mutex);
        first = told.insert(screen.displayNumber()).second;
    }
    if (first) QVLogInfo("Screen %u has no ICC profile: colour matching takes it as sRGB", screen.displayNumber());
    return Codec::ColorGamutTransform::sRGBProfileData();
}

std::optional<QVCaptureScreen> captureScreen(const std::shared_ptr<Platform::Screen>& screen) {
    if (!screen) return std::nullopt;
    QVCaptureScreen capture;
    capture.displayID = screen->displayNumber();
    capture.frame = QVFlipRectCocoaToQuartz(screen->frame());
    capture.backingScaleFactor = screen->backingScaleFactor();
    return capture;
}

}  // namespace

QVVideoEncoderService::QVVideoEncoderService(Options options) : options_(std::move(options)) {
    QVDisplayStream::displayStreamInitialization();
    codecTables_ = std::make_unique<QVCodecTableLease>();
    displayStream_ = QVDisplayStream::create();
    destColorGamut_ = 0;
    compressorOutputQueue_ = QVBoundedQueue_New(QVCpuCount() + 25);
    // The rate control hears every primary-interface change and asks this service's host which
    // interface carries the connection now.
    QVRateControl::Options rateControlOptions;
    rateControlOptions.interfaceProbe = [this] { return rateControlInterface(); };
    rateControl_ = QVRateControl::create(std::move(rateControlOptions));
    // The meter sends through this service's channel, which is set once the service is made.
    QVMeter::Options meterOptions = options_.meter;
    if (!meterOptions.send) {
        meterOptions.send = [this](const std::shared_ptr<QVWriteData>& message, QVError* error) {
            return dgramSendMessageTypeIDError(message, QVVideoServiceTile, 0, error);
        };
    }
    if (!meterOptions.networkQuality) meterOptions.networkQuality = [this] { return networkQuality(); };
    meter_ = std::make_unique<QVMeter>(nullptr, compressorOutputQueue_, rateControl_, std::move(meterOptions));
    meter_->start();

    defineKey("useRetinaResolution", [this] { return Platform::BoxedValue(useRetinaResolution_); },
              [this](const Platform::BoxedValue& v) { setUseRetinaResolution(v.boolValue().value_or(false)); });
    defineKey("useColorSync", [this] { return Platform::BoxedValue(useColorSync_); },
              [this](const Platform::BoxedValue& v) { setUseColorSync(v.boolValue().value_or(false)); });
    defineKey("dravelEngineVersion", [this] { return Platform::BoxedValue(dravelEngineVersion_); },
              [this](const Platform::BoxedValue& v) { setDravelEngineVersion(saturatedInt(v.int64Value().value_or(0))); });
    defineKey("computeMode", [this] { return Platform::BoxedValue(computeMode_); },
              [this](const Platform::BoxedValue& v) { setComputeMode(saturatedInt(v.int64Value().value_or(0))); });
    defineKey("rateControlMode", [this] { return Platform::BoxedValue(rateControlMode_); },
              [this](const Platform::BoxedValue& v) { setRateControlMode(saturatedInt(v.int64Value().value_or(0))); });
    defineKey("manualRateControlMeteredThroughput",
              [this] { return Platform::BoxedValue(static_cast<long long>(manualRateControlMeteredThroughput_)); },
              [this](const Platform::BoxedValue& v) { setManualRateControlMeteredThroughput(v.int64Value().value_or(0)); });
}

QVVideoEncoderService::~QVVideoEncoderService() {
    // A change of interface heard on the main thread may be asking this service right now: wait
    // for it, and let no later one ask.
    rateControl_->setInterfaceProbe(nullptr);
    // Capture first. The queue closes before the codec objects go: a compressor finishes its
    // frame before it is destroyed, and with the queue full its workers wait for a slot that a
    // stalled meter would never free; once closed, the queue refuses their tiles and they are
    // dropped. Then the meter wakes, ends and frees what it held and what is left in the queue;
    // only then is the queue freed. The owner may drop the service on any thread (the pulse
    // thread's disconnect may hold the last reference): the coders end under the table lock, so
    // another service filling the tables meanwhile waits for them, and the Huffman tables go only
    // with the last service.
    if (displayStream_->isActive()) displayStream_->stop();
    QVBoundedQueue_Close(compressorOutputQueue_);
    {
        const auto tables = QVCodecTableLease::lock();
        stop();
        waitForRetiredCompressors();
    }
    meter_.reset();
    QVBoundedQueue_Free(compressorOutputQueue_);
    codecTables_.reset();
}

std::optional<Codec::CodecConfig> QVVideoEncoderService::loadCodecConfig() const {
    std::optional<std::filesystem::path> path = options_.codecConfigPath;
    if (!path) {
        if (auto bundle = Platform::Bundle::bundleForAddress(reinterpret_cast<const void*>(&QVInitQTables)))
            path = bundle->pathForResource("qtables", "json");
    }
    if (!path) {
        restartLog_.logError("Codec configuration not found: stream not started");
        return std::nullopt;
    }
    std::string error;
    auto config = Codec::CodecConfig::fromPath(path->string().c_str(), &error);
    if (!config || !config->validate()) {
        restartLog_.logError("Cannot read codec configuration %@: %@", path->string(), error);
        return std::nullopt;
    }
    return config;
}

void QVVideoEncoderService::start() {
    if (!channel() || !channel()->isConnected()) {
        restartLog_.logInfo("not connected");
        return;
    }
    // Read before anything changes, so an unreadable configuration leaves the service as it was.
    auto config = loadCodecConfig();
    if (!config) return;
    rateControl_->setMaxThroughput(kMaxThroughput);

    const Platform::Rect sourceRect = screenSelection_ ? screenSelection_->displayStreamFrame() : Platform::Rect{};
    restartLog_.logInfo("Source rect : %@", QVStringFromRect(sourceRect));
    QVDisplaySize requested = clientDisplaySize_;
    if (!useRetinaResolution_) {
        restartLog_.logInfo("Forcing 1x");
        requested.scale = 1.0f;
    }
    const auto logPath = QVCachesSubDirectoryFilePath("diagnostics", "console.log");
    const std::shared_ptr<Platform::Screen> screen = screenSelection_ ? screenSelection_->screen() : nullptr;
    const QVDisplaySize agreed = displayStream_->configureWithRequestedDisplaySizeOnScreenWithSourceRectDestColorGamutLoggerPath(
        requested, captureScreen(screen), sourceRect, destColorGamut_, logPath.value_or(std::filesystem::path()));

    stop();
    {
        // The quantiser tables are shared by every coder: fill them only once no compressor of
        // this service runs, and not while another service's coders end.
        const auto tables = QVCodecTableLease::lock();
        waitForRetiredCompressors();
        std::string tableError;
        if (!QVCodecTableLease::fillQuantiserTables(*config, &tableError))
            restartLog_.logError("QVInitQTables failed: %@", tableError);
    }

    const bool colorMatching = useColorSync_ && screen && !isNexel(screen) &&
                               options_.colorMatchingAvailable.value_or(QVYosemite());
    restartLog_.logInfo("ColorSync: %d", colorMatching ? 1 : 0);

    const QVDimension_t native = agreed.nativeSize;
    frame_ = Codec::Frame::create(native);
    displayStream_->setFrame(frame_);
    displayStream_->setUseColorSync(colorMatching);
    displayStream_->setDravelEngineVersion(
        captureSetting(dravelEngineVersion_, int(QVVideoServiceMaxEngineVersion), "dravelEngineVersion", restartLog_));
    displayStream_->setComputeMode(
        captureSetting(computeMode_, int(QVVideoServiceMaxComputeMode), "computeMode", restartLog_));

    auto droppedTileQueue = std::make_shared<ThreadSafeQueue<Codec::TileInfo>>();
    tileEstimator_ = std::make_shared<Codec::TileEstimator>();
    tileScheduler_ = std::make_shared<Codec::TileScheduler>(native, tileEstimator_);
    tileScheduler_->setBytesPerSecondCallback(QVMeterBytesPerSecondCallback, meter_.get());
    tileScheduler_->setLoadStyle(NexelView() ? QVCodecLoadStyleRaster : QVCodecLoadStyleCircle);
    std::shared_ptr<Codec::IBufferTileTransformFactory> factory;
    if (colorMatching)
        factory = std::make_shared<Codec::ColorGamutTransformFactory>(screenColorProfile(*screen),
                                                                      QVColorGamut(destColorGamut_));
    compressor_ = std::make_shared<Codec::Compressor>(
        native, Codec::CompressorSubsystems{tileEstimator_, tileScheduler_, droppedTileQueue, factory},
        compressorOutputQueue_);
    displayStream_->setCompressor(compressor_);
    {
        const QVFrameNumTiles grid = QVCaptureTileGrid(native.width, native.height);
        std::lock_guard lock(lossMutex_);
        droppedTileQueue_ = droppedTileQueue;
        gridColumns_ = std::min(grid.tilesX, kMaxGridSide);
        gridRows_ = std::min(grid.tilesY, kMaxGridSide);
        pending_.assign(size_t(gridColumns_) * gridRows_, false);
        pendingSinceClear_ = droppedTileQueue->clearCount();
    }
    sendHandshake(*config, agreed);
}

void QVVideoEncoderService::sendHandshake(const Codec::CodecConfig& config, const QVDisplaySize& agreed) {
    Platform::Plist::Dictionary handshake;
    handshake["size"] = QVStringFromSize(Platform::Size{double(agreed.size.width), double(agreed.size.height)});
    handshake["scale"] = Platform::Plist::Value(float(agreed.scale));
    handshake["codec-config"] = config.toString();
    const Platform::Plist::Value value(std::move(handshake));
    restartLog_.logInfo("handshake: %@", value.description());
    restartLog_.logInfo("QVVideoServiceHandshake");
    QVError error;
    auto message = QVWriteData::writeDataWithPropertyList(value);
    const bool sent = message && (options_.streamSend ? options_.streamSend(message, QVVideoServiceHandshake, &error)
                                                      : streamSendMessageTypeError(message, QVVideoServiceHandshake, &error));
    if (!sent) restartLog_.logError("Failed to send QVVideoServiceHandshake err: %@", error.descriptionText());
}

void QVVideoEncoderService::stop() {
    if (displayStream_->isActive()) displayStream_->stop();
    frame_.reset();
    std::shared_ptr<Codec::Compressor> compressor = std::move(compressor_);
    {
        std::lock_guard lock(lossMutex_);
        droppedTileQueue_.reset();
        pending_.clear();
        gridColumns_ = gridRows_ = 0;
    }
    tileEstimator_.reset();
    tileScheduler_.reset();
    displayStream_->setFrame(nullptr);
    displayStream_->setCompressor(nullptr);
    // Capture's references are gone: ours is the last one.
    retireCompressor(std::move(compressor));
}

void QVVideoEncoderService::retireCompressor(std::shared_ptr<Codec::Compressor> compressor) {
    if (!compressor) return;
    if (!compressor->busy()) return;  // nothing in flight: destroyed here, at once
    // A compressor finishes its frame before it is destroyed, and its workers may be waiting for
    // slots of a full queue that only the meter frees: that wait happens on a thread of its own.
    retiring_.emplace_back([compressor = std::move(compressor)]() mutable {
        Platform::setCurrentThreadName("QVCompressorEnd");
        compressor.reset();
    });
}

void QVVideoEncoderService::waitForRetiredCompressors() {
    for (auto& thread : retiring_) thread.join();
    retiring_.clear();
}

template <class T>
void QVVideoEncoderService::setBoundValue(T& field, T value, const char* key, const std::function<void()>& after) {
    const bool wasRunning = isRunning();
    const bool differs = field != value;
    if (differs && wasRunning) stop();
    changeValueForKey(key, [&] { field = value; });
    if (after) after();
    if (differs && wasRunning) start();
}

void QVVideoEncoderService::setUseColorSync(bool value) { setBoundValue(useColorSync_, value, "useColorSync"); }
void QVVideoEncoderService::setUseRetinaResolution(bool value) {
    setBoundValue(useRetinaResolution_, value, "useRetinaResolution");
}
void QVVideoEncoderService::setDravelEngineVersion(int value) {
    setBoundValue(dravelEngineVersion_, value, "dravelEngineVersion");
}
void QVVideoEncoderService::setComputeMode(int value) { setBoundValue(computeMode_, value, "computeMode"); }
void QVVideoEncoderService::setRateControlMode(int value) {
    setBoundValue(rateControlMode_, value, "rateControlMode",
                  [this, value] { rateControl_->setRateControlMode(QVRateControlMode(value)); });
}

void QVVideoEncoderService::setManualRateControlMeteredThroughput(int64_t value) {
    if (value == manualRateControlMeteredThroughput_) return;
    changeValueForKey("manualRateControlMeteredThroughput", [&] { manualRateControlMeteredThroughput_ = value; });
    meter_->setManualRateControlBytesPerSecond(QVMeterCore::manualBytesPerSecond(value));
}

QVRateControlInterface QVVideoEncoderService::rateControlInterface() const {
    // The host counts its primary interface as transport 2 when it is not a network interface:
    // the USB interface (the relay is a network interface).
    const auto& serviceChannel = channel();
    const auto driver =
        serviceChannel ? std::dynamic_pointer_cast<QVHostChannelDriver>(serviceChannel->driver()) : nullptr;
    const auto host = driver ? driver->host() : nullptr;
    return host && host->transportType() == 2 ? QVRateControlInterfaceUsb : QVRateControlInterfaceNetwork;
}

int64_t QVVideoEncoderService::maxThroughput() const { return rateControl_->maxThroughput(); }
void QVVideoEncoderService::setMaxThroughput(int64_t bytesPerSecond) { rateControl_->setMaxThroughput(bytesPerSecond); }

Platform::Plist::Dictionary QVVideoEncoderService::stats() const {
    const QVNetworkQuality quality = options_.meter.networkQuality ? options_.meter.networkQuality() : networkQuality();
    Platform::Plist::Dictionary stats;
    stats["rtt"] = Platform::Plist::Value(quality.RTT);
    stats["lastRtt"] = Platform::Plist::Value(quality.lastRTT);
    stats["measuredThroughput"] = Platform::Plist::Value(quality.throughput);
    stats["measuredLastThroughput"] = Platform::Plist::Value(quality.lastThroughput);
    stats["meteredThroughput"] = Platform::Plist::Value(float(meter_->bytesPerSecond()));
    return stats;
}

void QVVideoEncoderService::startRecordingNetworkStats() {
    const auto folder = QVCachesDirectoryPath(QVCachesFolderName("diagnostics"));
    if (!folder) {
        QVLogError("No diagnostics folder: rate control not recorded");
        return;
    }
    rateControl_->setRecorder(std::make_shared<QVRateControlRecorder>(*folder));
}

void QVVideoEncoderService::stopRecordingNetworkStats() {
    auto recorder = rateControl_->recorder();
    rateControl_->setRecorder(nullptr);
    if (recorder) recorder->flush();
}

void QVVideoEncoderService::postToMain(std::function<void(QVVideoEncoderService&)> work) {
    // A service that is gone by the time the loop gets to the work does nothing.
    std::weak_ptr<QVVideoEncoderService> weak =
        std::static_pointer_cast<QVVideoEncoderService>(QVService::shared_from_this());
    Platform::RunLoop::main().post([weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

void QVVideoEncoderService::didConnect() {
    QVLogInfo("Setup Video Server Service");
    postToMain([](QVVideoEncoderService& self) { self.reportGpuDevices(); });
}

void QVVideoEncoderService::didDisconnect() {
    QVLogInfo("Teardown Video Server Service");
    postToMain([](QVVideoEncoderService& self) { self.stop(); });
}

void QVVideoEncoderService::reportGpuDevices() {
    auto attributes = [](const QVCLDevice& device) {
        return Platform::Plist::Dictionary{{"model", Platform::Plist::Value(std::string(device.name))},
                                           {"version", Platform::Plist::Value(trimmed(device.version))}};
    };
    QVCLDevice devices[QVCLDeviceListCapacity] = {};
    int count = 0;
    QVCLDeviceList(devices, &count);
    for (int i = 0; i < std::clamp(count, 0, QVCLDeviceListCapacity); ++i)
        QVAnalytics::trackEventAttributes("GpuInfo", attributes(devices[i]));
    QVCLDevice online = {};
    if (QVCLDeviceOnlineGPU(&online) == 0) QVAnalytics::trackEventAttributes("OnlineGpuInfo", attributes(online));
}

void QVVideoEncoderService::streamDidReceiveMessagesType(QVReceivedMessages messages, uint8_t type) {
    static QVLogThrottle startLog;
    for (const auto& message : messages) {
        if (!message) continue;
        QVVideoServiceRequest request = QVVideoServiceParseMessage(type, message->dataNoCopy());
        if (request.kind == QVVideoServiceRequest::Kind::ignore) continue;
        if (request.kind == QVVideoServiceRequest::Kind::start) startLog.logInfo("QVVideoServiceStart");
        bool schedule = false;
        if (settings_.offer(request, &schedule)) {
            if (schedule) postToMain([](QVVideoEncoderService& self) { self.applyCoalescedSettings(); });
            continue;
        }
        postToMain([request = std::move(request)](QVVideoEncoderService& self) { self.handleRequest(request); });
    }
}

void QVVideoEncoderService::handleRequest(const QVVideoServiceRequest& request) {
    using Kind = QVVideoServiceRequest::Kind;
    switch (request.kind) {
        case Kind::refuse:
            ++refused_;
            refusalLog_.logError("Refused video message of type %d: %@", int(request.type), request.refusal);
            break;
        case Kind::clientInit:
        case Kind::clientResize:
            clientSizeHandler(request);
            break;
        case Kind::start:
            if (!displayStream_->isActive()) displayStream_->start();
            break;
        case Kind::setComputeMode:
            settingReaction(request.value, std::nullopt, true);
            break;
        case Kind::setEngineVersion:
            settingReaction(std::nullopt, request.value, true);
            break;
        case Kind::ignore:
            break;
    }
}

void QVVideoEncoderService::clientSizeHandler(const QVVideoServiceRequest& request) {
    const QVDisplaySize& size = request.displaySize;
    restartLog_.logInfo("screenSize: %@",
                        QVStringFromSize(Platform::Size{double(size.size.width), double(size.size.height)}));
    restartLog_.logInfo("screenScale: %f", double(size.scale));
    if (request.kind == QVVideoServiceRequest::Kind::clientInit)
        restartLog_.logInfo("colorGamut: %d", request.colorGamut);
    clientDisplaySize_ = QVDisplaySizeMake(size.size.width, size.size.height, size.scale);
    if (request.kind == QVVideoServiceRequest::Kind::clientInit) destColorGamut_ = request.colorGamut;
    stop();
    if (auto delegate = delegate_.lock()) delegate->videoEncoderServiceWillStartClientDisplaySize(*this, clientDisplaySize_);
    if (!autostartDisabled_) start();
}

void QVVideoEncoderService::settingReaction(std::optional<int32_t> computeMode, std::optional<int32_t> engineVersion,
                                            bool restart) {
    static QVLogThrottle settingLine;
    if (restart && displayStream_->isActive()) stop();
    if (computeMode) {
        setComputeMode(*computeMode);
        displayStream_->setComputeMode(*computeMode);
    }
    if (engineVersion) {
        setDravelEngineVersion(*engineVersion);
        displayStream_->setDravelEngineVersion(*engineVersion);
    }
    if (restart) start();
    uint64_t suppressed = 0;
    if (computeMode && settingLine.admit(&suppressed))
        std::printf("QVVideoEngineService::streamDidRecieveMessages(): QVVideoServiceClientSetComputeMode "
                    "signal: %lu received.\n",
                    static_cast<unsigned long>(*computeMode));
    if (engineVersion && settingLine.admit(&suppressed))
        std::printf("QVVideoEngineService::streamDidRecieveMessages(): QVVideoServiceClientSetEngineVersion "
                    "signal: %lu received.\n",
                    static_cast<unsigned long>(*engineVersion));
}

void QVVideoEncoderService::applyCoalescedSettings() {
    std::chrono::nanoseconds retryAfter{};
    auto batch = settings_.take(Platform::Clock::shared()->now(), &retryAfter);
    if (!batch) {
        std::weak_ptr<QVVideoEncoderService> weak =
            std::static_pointer_cast<QVVideoEncoderService>(QVService::shared_from_this());
        Platform::RunLoop::main().postAfter(retryAfter, [weak] {
            if (auto self = weak.lock()) self->applyCoalescedSettings();
        });
        return;
    }
    // One restart for the settings and the size together, unless nothing would start the service.
    if (batch->computeMode || batch->engineVersion)
        settingReaction(batch->computeMode, batch->engineVersion, !batch->size || autostartDisabled_);
    if (batch->size) clientSizeHandler(*batch->size);
    if (batch->start) {
        QVVideoServiceRequest start;
        start.kind = QVVideoServiceRequest::Kind::start;
        handleRequest(start);
    }
}

void QVVideoEncoderService::dgramDidLoseMessagesWithIDCountType(const uint32_t* IDs, uint64_t count, uint8_t) {
    std::lock_guard lock(lossMutex_);
    const auto queue = droppedTileQueue_;
    // The compressor takes the whole queue at each frame: after a take, nothing marked before it
    // is waiting any more. (Whether the queue is empty says less: losses reported after a take
    // refill it before the next report, and a tile taken meanwhile would stay marked for ever,
    // its next loss ignored.) A take between this read and an enqueue below resends the tile.
    if (queue) {
        const uint64_t clears = queue->clearCount();
        if (clears != pendingSinceClear_) {
            std::fill(pending_.begin(), pending_.end(), false);
            pendingSinceClear_ = clears;
        }
    }
    for (uint64_t i = 0; i < count; ++i) {
        const Codec::TileInfo tile(int(IDs[i] & 0xFFFF));
        lossLog_.logInfo("Resending (%d, %d) %d", int(tile.coord.x), int(tile.coord.y), int(tile.qualityState));
        if (!queue) continue;
        if (tile.coord.x >= gridColumns_ || tile.coord.y >= gridRows_) {
            lossDropLog_.logError("Lost tile (%d, %d) is outside the %dx%d grid", int(tile.coord.x), int(tile.coord.y),
                                  int(gridColumns_), int(gridRows_));
            continue;
        }
        const size_t slot = size_t(tile.coord.x) * gridRows_ + tile.coord.y;
        if (pending_[slot]) continue;
        pending_[slot] = true;
        queue->enqueue(tile);
    }
}

size_t QVVideoEncoderService::droppedTileCount() const {
    std::lock_guard lock(lossMutex_);
    return droppedTileQueue_ ? droppedTileQueue_->size() : 0;
}
