#include "QVDisplayStream.h"

#include "DravelDisplayStreamLinux.h"
#include "QVCaptureLog.h"

#include <Platform/Base/Bundle.h>
#include <Platform/Base/Clock.h>
#include <Platform/Display/Reconfiguration.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

namespace {

using SteadyClock = std::chrono::steady_clock;

double clampedExtent(double value) {
    return value > 0 ? value : 0;
}

double milliseconds(SteadyClock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Where the OpenCL kernel source lies: the capture library's bundle; empty without one.
std::filesystem::path kernelDirectory() {
    // A function of this library: a program that reads the library's exported data may hold a
    // copy of it, whose address would name the program instead.
    const auto bundle = Platform::Bundle::bundleForAddress(reinterpret_cast<const void*>(&kernelDirectory));
    if (!bundle) return {};
    const auto path = bundle->pathForResource("kernels.cl", "h");
    return path ? path->parent_path() : std::filesystem::path();
}

}  // namespace

QVDisplayStreamAgreement QVDisplayStreamAgreeSize(const QVDisplaySize& requested, double backingScaleFactor,
                                                  const Platform::Rect& sourceRect) {
    const double rectWidth = clampedExtent(sourceRect.size.width);
    const double rectHeight = clampedExtent(sourceRect.size.height);
    const double fw = std::min(double(requested.size.width), rectWidth);
    const double fh = std::min(double(requested.size.height), rectHeight);
    float g = 1;
    if (backingScaleFactor > 1 && requested.scale > 1) {
        g = 2;
    } else if (requested.scale > 1) {
        const uint64_t requestedArea = requested.size.width * requested.size.height;
        if (rectWidth * rectHeight > 1.25 * double(requestedArea)) g = 2;
    }
    QVDisplayStreamAgreement agreement;
    agreement.displaySize = QVDisplaySizeMake(uint64_t(fw), uint64_t(fh), g);
    // The engines capture exactly the frame the caller builds from the agreed size.
    agreement.captureSize = {double(agreement.displaySize.nativeSize.width),
                             double(agreement.displaySize.nativeSize.height)};
    return agreement;
}

QVDisplayStreamEngine QVDisplayStreamEngineFor(int dravelEngineVersion, bool canUseDravelV3) {
    if (!canUseDravelV3) return QVDisplayStreamEngine::version2;
    switch (dravelEngineVersion) {
    case QVDravelEngineVersionAuto:
    case QVDravelEngineVersion3:
        return QVDisplayStreamEngine::version3;
    case QVDravelEngineVersion2:
        return QVDisplayStreamEngine::version2;
    default:
        return QVDisplayStreamEngine::none;
    }
}

bool QVDisplayStreamCanUseDravelV3(const QVComputeFacts& facts) {
    return facts.metal || facts.gpuCL || facts.cpuCL;
}

void QVDisplayStream::displayStreamInitialization() {
    QVDisplayStreamWorker::displayStreamInitialization();
}

std::shared_ptr<QVDisplayStream> QVDisplayStream::create() {
    return std::make_shared<QVDisplayStream>(Private());
}

QVDisplayStream::QVDisplayStream(Private) {
    registered_ = Platform::Display::registerReconfigurationCallback(&displayReconfigurationCallBack, this);
    checkForV3Support();
}

QVDisplayStream::~QVDisplayStream() {
    if (registered_) Platform::Display::removeReconfigurationCallback(&displayReconfigurationCallBack, this);
    std::lock_guard lock(mutex_);
    if (dravelDisplayStream_) dravelDisplayStream_->stop();
    dravelDisplayStream_.reset();
    if (activeWorker_) activeWorker_->stop();
}

void QVDisplayStream::checkForV3Support() {
    // Never clears the flag.
    // Asked in order, so the devices are probed only when the CPU back end is not usable.
    if (canUseMetal() || canUseCPUCL() || canUseGPUCL()) canUseDravelV3_ = true;
}

QVDisplaySize QVDisplayStream::configureWithRequestedDisplaySizeOnScreenWithSourceRectDestColorGamutLoggerPath(
    const QVDisplaySize& requested, const std::optional<QVCaptureScreen>& screen, const Platform::Rect& sourceRect,
    int destColorGamut, const std::filesystem::path& loggerPath) {
    std::lock_guard lock(mutex_);
    if (!screen) {
        // Without a screen there is nothing to capture: the old configuration must not be reused.
        configured_ = false;
        return QVDisplaySizeMake(0, 0, 0);
    }
    screen_ = screen;
    requestedSize_ = requested;
    const QVDisplayStreamAgreement agreement = QVDisplayStreamAgreeSize(requested, screen->backingScaleFactor, sourceRect);
    agreedSize_ = agreement.captureSize;
    loggerPath_ = loggerPath;
    configured_ = true;
    logicalSourceRect_ = sourceRect;
    destColorGamut_ = destColorGamut;
    return agreement.displaySize;
}

uint64_t QVDisplayStream::runWicketBurnInTest(const std::atomic<bool>& stopFlag, const BurnInSleep& sleep) {
    constexpr auto kSlice = std::chrono::milliseconds(20);
    uint64_t rounds = 0;
    while (!stopFlag.load()) {
        const auto delay = std::chrono::milliseconds(
            std::lround((double(std::rand()) / 2147483647.0 + 0.25) * 1000));
        const double x = std::rand() % 640, y = std::rand() % 480;
        const double width = std::rand() % 640 + 1920, height = std::rand() % 480 + 1440;
        QVDisplaySize requested;
        std::optional<QVCaptureScreen> screen;
        int gamut = 0;
        std::filesystem::path loggerPath;
        {
            std::lock_guard lock(mutex_);
            requested = requestedSize_;
            screen = screen_;
            gamut = destColorGamut_;
            loggerPath = loggerPath_;
        }
        stop();
        {
            std::lock_guard lock(mutex_);
            configured_ = false;
        }
        configureWithRequestedDisplaySizeOnScreenWithSourceRectDestColorGamutLoggerPath(
            requested, screen, Platform::makeRect(x, y, width, height), gamut, loggerPath);
        start();
        ++rounds;
        if (sleep) {
            sleep(delay);
            continue;
        }
        for (auto left = delay; left.count() > 0 && !stopFlag.load(); left -= kSlice)
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(kSlice)));
    }
    return rounds;
}

void QVDisplayStream::start() {
    const auto finished = takeFinishedWorkers();  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    const QVDisplayStreamEngine engine = QVDisplayStreamEngineFor(dravelEngineVersion_, canUseDravelV3_);
    if (engine == QVDisplayStreamEngine::version3 && dravelDisplayStream_ && dravelDisplayStream_->isRunning()) return;
    if (engine == QVDisplayStreamEngine::version2 && activeWorker_) return;
    if (!configured_) {
        printLine("QVDisplayStream::start(): the stream is not configured; nothing was started.");
        return;
    }
    const auto startTime = SteadyClock::now();
    const double stopStartDelta = lastStop_ == SteadyClock::time_point{} ? 0.0 : milliseconds(startTime - lastStop_);

    // One engine at a time: switching versions stops the other one first.
    if (engine == QVDisplayStreamEngine::version3) stopWorker();
    if (engine == QVDisplayStreamEngine::version2) stopFrameRingEngine();

    if (engine == QVDisplayStreamEngine::version3) {
        displayStreamImpl_ = DravelDisplayStreamImpl{};
        displayStreamImpl_.frame = frame_;
        displayStreamImpl_.compressor = compressor_;
        displayStreamImpl_.useColorSync = useColorSync_ ? 1 : 0;
        displayStreamImpl_.agreedWidth = uint64_t(agreedSize_.width);
        displayStreamImpl_.agreedHeight = uint64_t(agreedSize_.height);
        displayStreamImpl_.screen = screen_;
        displayStreamImpl_.sourceRect = logicalSourceRect_;
        displayStreamImpl_.destGamut = destColorGamut_;
        displayStreamImpl_.computeMode = computeMode_;
        displayStreamImpl_.loggerPath = loggerPath_;
        displayStreamImpl_.kernelDirectory = kernelDirectory();
        dravelDisplayStream_.reset();
        dravelDisplayStream_ = std::make_shared<DravelDisplayStreamLinux>(displayStreamImpl_);
        dravelDisplayStream_->start();
    } else if (engine == QVDisplayStreamEngine::version2 && screen_) {
        auto worker = QVDisplayStreamWorker::initWithSizeOnScreenWithSourceRectDestColorGamutDestComputeMode(
            agreedSize_, *screen_, logicalSourceRect_, destColorGamut_, computeMode_, kernelDirectory());
        if (worker) {
            worker->setFrame(frame_);
            worker->setCompressor(compressor_);
            worker->setDelegate(weak_from_this());
            worker->setUseColorSync(useColorSync_);
            activeWorker_ = worker;
            worker->start();
        }
    }
    printLine("QVDisplayStream::start(): stopStartDelta: " + std::to_string(stopStartDelta) + " ms.");
    printLine("QVDisplayStream::start(): start latency: " + std::to_string(milliseconds(SteadyClock::now() - startTime)) +
              " ms.");
}

void QVDisplayStream::stop() {
    const auto finished = takeFinishedWorkers();  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    const auto startTime = SteadyClock::now();
    lastStop_ = startTime;
    // Whatever runs is stopped, whichever engine version is set now: an engine left running after
    // the version changed would paste into the frame beside the next one.
    const bool v3Exists = dravelDisplayStream_ != nullptr;
    const bool workerExists = activeWorker_ != nullptr;
    const bool stoppedV3 = stopFrameRingEngine();
    const bool stoppedWorker = stopWorker();
    if ((v3Exists || workerExists) && !stoppedV3 && !stoppedWorker) return;  // nothing was running
    printLine("QVDisplayStream::stop(): stop latency: " + std::to_string(milliseconds(SteadyClock::now() - startTime)) +
              " ms.");
}

bool QVDisplayStream::stopFrameRingEngine() {
    if (!dravelDisplayStream_ || !dravelDisplayStream_->isRunning()) return false;
    dravelDisplayStream_->stop();
    displayStreamImpl_.frame.reset();
    displayStreamImpl_.compressor.reset();
    dravelDisplayStream_.reset();
    return true;
}

bool QVDisplayStream::stopWorker() {
    if (!activeWorker_ || !activeWorker_->running()) return false;
    activeWorker_->setFrame(nullptr);
    activeWorker_->setCompressor(nullptr);
    // Kept alive until its display stream reports that it stopped.
    shuttingDownWorkers_.push_back(activeWorker_);
    auto worker = std::move(activeWorker_);
    activeWorker_.reset();
    worker->stop();
    return true;
}

void QVDisplayStream::pause() {
    std::lock_guard lock(mutex_);
    if (dravelEngineVersion_ == QVDravelEngineVersion2 || !canUseDravelV3_) {
        if (activeWorker_) activeWorker_->setPaused(true);
    } else if (dravelDisplayStream_) {
        dravelDisplayStream_->pause();
    }
}

void QVDisplayStream::resume() {
    std::lock_guard lock(mutex_);
    if (dravelEngineVersion_ == QVDravelEngineVersion2 || !canUseDravelV3_) {
        if (activeWorker_) activeWorker_->setPaused(false);
    } else if (dravelDisplayStream_) {
        dravelDisplayStream_->resume();
    }
}

bool QVDisplayStream::isActive() const {
    std::lock_guard lock(mutex_);
    if (dravelEngineVersion_ != QVDravelEngineVersion2 && canUseDravelV3_) return dravelDisplayStream_ != nullptr;
    return activeWorker_ != nullptr;
}

void QVDisplayStream::displayStreamWorkerDidStop(QVDisplayStreamWorker* worker) {
    std::lock_guard lock(mutex_);
    for (auto it = shuttingDownWorkers_.begin(); it != shuttingDownWorkers_.end(); ++it) {
        if (it->get() == worker) {
            // Released on the owner's thread (next start, stop or destruction), never on the
            // worker's own queue, which could not join itself.
            finishedWorkers_.push_back(std::move(*it));
            shuttingDownWorkers_.erase(it);
            break;
        }
    }
}

std::vector<std::shared_ptr<QVDisplayStreamWorker>> QVDisplayStream::takeFinishedWorkers() {
    std::lock_guard lock(mutex_);
    return std::exchange(finishedWorkers_, {});
}

void QVDisplayStream::printLine(const std::string& line) {
    QVCaptureLog::standardOutput().line(line);
}

void QVDisplayStream::displayReconfigurationCallBack(uint32_t, uint32_t flags, void* context) {
    if ((flags & Platform::Display::DisplaySetModeFlag) == 0) return;
    static_cast<QVDisplayStream*>(context)->restartForModeChange();
}

void QVDisplayStream::restartForModeChange() {
    if (!isActive()) return;
    stop();
    start();
}

bool QVDisplayStream::useColorSync() const {
    std::lock_guard lock(mutex_);
    return useColorSync_;
}
void QVDisplayStream::setUseColorSync(bool use) {
    std::lock_guard lock(mutex_);
    useColorSync_ = use;
}
int QVDisplayStream::dravelEngineVersion() const {
    std::lock_guard lock(mutex_);
    return dravelEngineVersion_;
}
void QVDisplayStream::setDravelEngineVersion(int version) {
    std::lock_guard lock(mutex_);
    dravelEngineVersion_ = version;
}
int QVDisplayStream::computeMode() const {
    std::lock_guard lock(mutex_);
    return computeMode_;
}
void QVDisplayStream::setComputeMode(int mode) {
    std::lock_guard lock(mutex_);
    computeMode_ = mode;
}
std::shared_ptr<Codec::Frame> QVDisplayStream::frame() const {
    std::lock_guard lock(mutex_);
    return frame_;
}
void QVDisplayStream::setFrame(std::shared_ptr<Codec::Frame> frame) {
    std::lock_guard lock(mutex_);
    frame_ = std::move(frame);
}
std::shared_ptr<Codec::Compressor> QVDisplayStream::compressor() const {
    std::lock_guard lock(mutex_);
    return compressor_;
}
void QVDisplayStream::setCompressor(std::shared_ptr<Codec::Compressor> compressor) {
    std::lock_guard lock(mutex_);
    compressor_ = std::move(compressor);
}
bool QVDisplayStream::isConfigured() const {
    std::lock_guard lock(mutex_);
    return configured_;
}
Platform::Size QVDisplayStream::agreedSize() const {
    std::lock_guard lock(mutex_);
    return agreedSize_;
}
bool QVDisplayStream::canUseDravelV3() const {
    std::lock_guard lock(mutex_);
    return canUseDravelV3_;
}
void QVDisplayStream::setCanUseDravelV3(bool can) {
    std::lock_guard lock(mutex_);
    canUseDravelV3_ = can;
}
std::shared_ptr<DravelDisplayStreamLinux> QVDisplayStream::dravelDisplayStream() const {
    std::lock_guard lock(mutex_);
    return dravelDisplayStream_;
}
std::shared_ptr<QVDisplayStreamWorker> QVDisplayStream::activeWorker() const {
    std::lock_guard lock(mutex_);
    return activeWorker_;
}
size_t QVDisplayStream::shuttingDownWorkerCount() const {
    std::lock_guard lock(mutex_);
    return shuttingDownWorkers_.size();
}
