#pragma once
// The Mac side of the screen stream on the video channel (6). Owns the sending pipeline: the
// display stream (capture), the codec objects it feeds (built per start for the agreed size), the
// bounded output queue of encoded tiles and the meter that sends them as datagrams of type 0.
//
// Each start configures capture, rebuilds the codec objects and sends the handshake (stream type
// 1); capture begins only on the tablet's start message. The tablet's messages are parsed on the
// receive thread (QVVideoServiceParseMessage) and acted on, in order, on the main queue; refused
// ones are logged (throttled) and change nothing. Lost tiles go to the resend queue, bounded by
// the tile grid.
//
// Made with QVService::serverServiceWithChannel<QVVideoEncoderService>(channel, options) and kept
// by its creator. Main thread: every operation and the setters (which the runtime bindings call).
// Any thread: destruction (the last reference may be dropped on the pulse thread). Pulse thread: didConnect / didDisconnect (they only queue work). Receive
// thread: the stream hook (parse only) and the loss hook (resend queue under lossMutex_).
// Neither stop nor destruction waits for the meter, even with the queue full and the meter
// stalled: stop lets a busy compressor end on a thread of its own; destruction stops capture,
// closes the queue (waiting encoders give up their tiles), lets the codec objects go and waits
// for them, joins the meter, then frees the queue and gives back its lease of the codec tables.
#include <Codec/QVCodecTableLease.h>
#include <Codec/QVMeter.h>
#include <Codec/QVVideoEncoderServiceDelegate.h>
#include <Codec/QVVideoServiceMessage.h>
#include <Codec/QVVideoSettingCoalescer.h>

#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVService.h>
#include <DravelCodec/CodecConfig.h>
#include <DravelCodec/Compressor.h>
#include <DravelCodec/Frame.h>
#include <DravelCodec/ThreadSafeQueue.h>
#include <DravelCodec/TileEstimator.h>
#include <DravelCodec/TileInfo.h>
#include <DravelCodec/TileScheduler.h>
#include <DravelGPU/QVDisplayStream.h>
#include <Platform/Base/KeyValueObserving.h>
#include <Platform/PropertyList/PlistValue.h>
#include <RateControl/QVRateControl.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QVScreenSelection;

class QVVideoEncoderService final : public QVService, public Platform::KeyValueObservable {
public:
    struct Options {
        // Where "qtables.json" lies; none: the codec library's bundle.
        std::optional<std::filesystem::path> codecConfigPath;
        // Sends a stream message; none: the channel's stream lane.
        std::function<bool(const std::shared_ptr<QVWriteData>&, uint8_t type, QVError*)> streamSend;
        // The meter's clock, tile send path and link quality (see QVMeter::Options).
        QVMeter::Options meter;
        // Whether colour matching may run; none: QVYosemite().
        std::optional<bool> colorMatchingAvailable;
    };

    explicit QVVideoEncoderService(Options options = {});
    ~QVVideoEncoderService() override;

    const char* className() const override { return "QVVideoEncoderService"; }

    // Configures capture, rebuilds the codec objects and sends the handshake; nothing (logged)
    // when the channel is not connected or the codec configuration cannot be read.
    void start();
    // Stops capture and releases the codec objects; queued tiles are still sent by the meter.
    // Never waits for the meter: a compressor still queueing its last frame ends on a thread of
    // its own, which the next start (before it fills the shared quantiser tables) or destruction
    // waits for.
    void stop();
    bool isRunning() const { return compressor_ != nullptr; }
    void pause() { displayStream_->pause(); }
    void resume() { displayStream_->resume(); }

    // Bound settings: a change while running stops, stores and starts again.
    bool useColorSync() const { return useColorSync_; }
    void setUseColorSync(bool value);
    bool useRetinaResolution() const { return useRetinaResolution_; }
    void setUseRetinaResolution(bool value);
    int dravelEngineVersion() const { return dravelEngineVersion_; }
    void setDravelEngineVersion(int value);
    int computeMode() const { return computeMode_; }
    void setComputeMode(int value);
    int rateControlMode() const { return rateControlMode_; }
    // Also hands the mode to the rate control, changed or not.
    void setRateControlMode(int value);
    // Kilobytes (of 1000 bytes) per second; a change sets the meter's manual rate. No restart.
    int64_t manualRateControlMeteredThroughput() const { return manualRateControlMeteredThroughput_; }
    void setManualRateControlMeteredThroughput(int64_t value);
    int64_t maxThroughput() const;
    void setMaxThroughput(int64_t bytesPerSecond);
    // USB when this service's host has the USB interface as its primary interface, else the
    // network (also without a host or a connection). The rate control's interface probe.
    QVRateControlInterface rateControlInterface() const;

    // Plain storage.
    const std::shared_ptr<QVScreenSelection>& screenSelection() const { return screenSelection_; }
    void setScreenSelection(std::shared_ptr<QVScreenSelection> selection) { screenSelection_ = std::move(selection); }
    QVDisplaySize clientDisplaySize() const { return clientDisplaySize_; }
    void setClientDisplaySize(QVDisplaySize size) { clientDisplaySize_ = size; }
    int destColorGamut() const { return destColorGamut_; }
    void setDestColorGamut(int gamut) { destColorGamut_ = gamut; }
    bool autostartDisabled() const { return autostartDisabled_; }
    void setAutostartDisabled(bool disabled) { autostartDisabled_ = disabled; }
    std::shared_ptr<QVVideoEncoderServiceDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<QVVideoEncoderServiceDelegate> delegate) { delegate_ = std::move(delegate); }

    // "rtt", "lastRtt", "measuredThroughput", "measuredLastThroughput" (doubles) and
    // "meteredThroughput" (a single-precision real).
    Platform::Plist::Dictionary stats() const;
    // Records rate-control decisions into "diagnostics" of the log folder.
    void startRecordingNetworkStats();
    void stopRecordingNetworkStats();

    // Hooks of QVService.
    void didConnect() override;
    void didDisconnect() override;
    void streamDidReceiveMessagesType(QVReceivedMessages messages, uint8_t type) override;
    void dgramDidLoseMessagesWithIDCountType(const uint32_t* IDs, uint64_t count, uint8_t type) override;

    // Acts on one checked request (main thread); a refusal is logged and nothing else happens.
    void handleRequest(const QVVideoServiceRequest& request);

    const std::shared_ptr<QVDisplayStream>& displayStream() const { return displayStream_; }
    QVMeter& meter() const { return *meter_; }
    const std::shared_ptr<QVRateControl>& rateControl() const { return rateControl_; }
    QVBoundedQueue* compressorOutputQueue() const { return compressorOutputQueue_; }
    const std::shared_ptr<Codec::Compressor>& compressor() const { return compressor_; }
    // Lost tiles waiting for the next frame; 0 while stopped.
    size_t droppedTileCount() const;
    // The tablet's messages refused so far (each logged, throttled).
    uint64_t refusedMessageCount() const { return refused_.load(); }

private:
    std::optional<Codec::CodecConfig> loadCodecConfig() const;
    void clientSizeHandler(const QVVideoServiceRequest& request);
    // Stores the values given; restarts when asked (stopping first when running).
    void settingReaction(std::optional<int32_t> computeMode, std::optional<int32_t> engineVersion, bool restart);
    // Applies what the setting coalescer holds (main thread), or comes back when it may.
    void applyCoalescedSettings();
    void reportGpuDevices();
    void sendHandshake(const Codec::CodecConfig& config, const QVDisplaySize& agreed);
    // Restart rule: stop when running and the value differs, store, start again.
    template <class T>
    void setBoundValue(T& field, T value, const char* key, const std::function<void()>& after = nullptr);
    void postToMain(std::function<void(QVVideoEncoderService&)> work);
    void retireCompressor(std::shared_ptr<Codec::Compressor> compressor);
    void waitForRetiredCompressors();

    const Options options_;
    std::unique_ptr<QVCodecTableLease> codecTables_;

    std::shared_ptr<QVDisplayStream> displayStream_;
    std::shared_ptr<QVRateControl> rateControl_;
    std::unique_ptr<QVMeter> meter_;
    std::shared_ptr<Codec::Compressor> compressor_;
    std::shared_ptr<Codec::TileScheduler> tileScheduler_;
    std::shared_ptr<Codec::TileEstimator> tileEstimator_;
    std::shared_ptr<Codec::Frame> frame_;
    QVBoundedQueue* compressorOutputQueue_ = nullptr;
    std::vector<std::thread> retiring_;  // compressors let go while finishing a frame

    bool useColorSync_ = false;
    bool useRetinaResolution_ = false;
    bool autostartDisabled_ = false;
    int dravelEngineVersion_ = 0;
    int computeMode_ = 0;
    int rateControlMode_ = 0;
    int destColorGamut_ = 0;
    int64_t manualRateControlMeteredThroughput_ = 0;
    std::shared_ptr<QVScreenSelection> screenSelection_;
    std::weak_ptr<QVVideoEncoderServiceDelegate> delegate_;
    QVDisplaySize clientDisplaySize_{};

    // The resend queue, the tile grid it accepts and the tiles already waiting in it: replaced
    // by start and stop on the main thread, used by the loss hook on the receive thread.
    mutable std::mutex lossMutex_;
    std::shared_ptr<ThreadSafeQueue<Codec::TileInfo>> droppedTileQueue_;
    uint32_t gridColumns_ = 0;
    uint32_t gridRows_ = 0;
    std::vector<bool> pending_;  // column * gridRows_ + row
    uint64_t pendingSinceClear_ = 0;  // the queue's clear count when pending_ was last emptied

    // Restarts the tablet's setting messages ask for: a burst of 3, then 2 a second (each restart
    // logs a few lines of its own).
    QVVideoSettingCoalescer settings_{3, std::chrono::milliseconds(500)};
    std::atomic<uint64_t> refused_{0};
    // The lines of a (re)start: the tablet's size, the configuration, the handshake. The first
    // start says everything; a storm of restarts (coalesced above) a few lines a second.
    mutable QVLogThrottle restartLog_{10, std::chrono::seconds(5)};
    QVLogThrottle refusalLog_;
    QVLogThrottle lossLog_;
    QVLogThrottle lossDropLog_;
};
