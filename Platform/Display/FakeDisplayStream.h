#pragma once
// In-process display stream for unit tests: the test pushes frames and statuses, which reach the
// handler on the stream's queue exactly as the X11 back end would deliver them. A
// FakeDisplayStreamFactory, installed with DisplayStream::setFactory(), records every stream it
// makes so a test can drive the stream that the code under test created. Thread-safe.
#include <Platform/Display/DisplayStream.h>

#include <mutex>

namespace Platform::Display {

class FakeDisplayStream final : public DisplayStream {
public:
    // Null with *error when validateDisplayStreamConfig() refuses config or queue is null.
    static std::shared_ptr<FakeDisplayStream> create(const DisplayStreamConfig& config, std::shared_ptr<SerialQueue> queue,
                                                     DisplayStreamHandler handler, QVError* error = nullptr);
    ~FakeDisplayStream() override;

    bool start(QVError* error = nullptr) override;
    void stop() override;
    bool isRunning() const override;
    DisplayStreamConfig config() const override;
    std::optional<Point> cursorOnDisplay() const override;

    // Queues a frameComplete call with this buffer and these dirty rects (clipped to the output;
    // none means the whole output). False, and nothing queued, when the stream is not running or
    // the buffer is null or not of the output size.
    bool pushFrame(std::shared_ptr<PixelBuffer> buffer, std::vector<PixelRect> dirtyRects = {});
    // A new buffer of the output size filled with one BGRX colour (X forced to 0xFF), pushed whole.
    bool pushSolidFrame(uint32_t bgrx);
    // Queues a call with an idle or blank status (no buffer). False when not running or for
    // frameComplete / stopped, which have their own paths.
    bool pushStatus(FrameStatus status);
    // Sets the cursor reported with the next frames; nullopt hides it. Its output position is
    // computed as if the area were stretched over the output.
    void setCursorOnDisplay(std::optional<Point> position);
    // Whether start() was called.
    bool wasStarted() const;
    // Whether failing the next start() was asked for.
    void failNextStart() { std::lock_guard lock(mutex_); failStart_ = true; }

    struct Private {
        explicit Private() = default;
    };
    FakeDisplayStream(Private, const DisplayStreamConfig& config, std::shared_ptr<SerialQueue> queue,
                      DisplayStreamHandler handler);

private:
    void deliver(FrameStatus status, std::shared_ptr<PixelBuffer> buffer, FrameUpdate update);

    const DisplayStreamConfig config_;
    const std::shared_ptr<SerialQueue> queue_;
    // Shared with queued calls so the handler outlives the stream while calls are pending.
    const std::shared_ptr<const DisplayStreamHandler> handler_;
    mutable std::mutex mutex_;
    bool started_ = false;
    bool running_ = false;
    bool stopped_ = false;
    bool failStart_ = false;
    uint64_t frameNumber_ = 0;
    std::optional<Point> cursor_;
};

// Makes FakeDisplayStreams and remembers them (weakly) in creation order.
class FakeDisplayStreamFactory : public std::enable_shared_from_this<FakeDisplayStreamFactory> {
public:
    // A factory for DisplayStream::setFactory() that creates through this object.
    DisplayStream::Factory factory();
    // Streams made so far that are still alive, oldest first.
    std::vector<std::shared_ptr<FakeDisplayStream>> streams() const;
    // The newest live stream, or null.
    std::shared_ptr<FakeDisplayStream> lastStream() const;
    // Configurations of every stream made, alive or not.
    std::vector<DisplayStreamConfig> configs() const;
    // Makes the next create() fail with a displayNotFound error.
    void failNextCreate();

private:
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<FakeDisplayStream>> streams_;
    std::vector<DisplayStreamConfig> configs_;
    bool failCreate_ = false;
};

}  // namespace Platform::Display
