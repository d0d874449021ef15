#pragma once
// A display stream: captures an area of one display at a chosen output size and hands each new
// frame to a handler on a serial queue, with the rectangles that changed since the frame before.
//
// Contract:
// - The owner creates the stream (create(), or a back end's own factory), then start() / stop()
//   from any one thread. A stream runs once: start() after stop() fails.
// - The handler runs only on the queue given at creation, one call at a time, in capture order.
//   After stop() the handler receives exactly one call with FrameStatus::stopped, the last one;
//   once it has, the stream never calls the handler again.
// - frameComplete calls carry a PixelBuffer of exactly the output size (B, G, R, X with the X
//   byte 0xFF) that the handler may keep; the stream never writes a buffer while anyone holds
//   it. At most `queueDepth` buffers are out at a time: while the consumer holds them all, no
//   frame is handed out and the changes wait, so nothing is lost, only merged into a later frame.
// - The first frame after start() is whole (one dirty rectangle covering the output). Later
//   frames come only when something changed: a static screen delivers nothing.
#include <Platform/Base/QVError.h>
#include <Platform/Base/SerialQueue.h>
#include <Platform/Display/Display.h>
#include <Platform/Base/Geometry.h>
#include <Platform/Display/PixelBuffer.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Platform::Display {

// Values as the platform's display stream numbers them.
enum class FrameStatus : int {
    frameComplete = 0,
    idle = 1,     // nothing changed (not sent by the X11 back end, which stays silent instead)
    blank = 2,    // the display shows nothing (turned off or gone)
    stopped = 3,  // the last call after stop() or after a fatal capture failure
};

// A rectangle of whole pixels; x, y may be negative only before clipping.
struct PixelRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool isEmpty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The intersection; empty (all zero) when they do not overlap.
PixelRect intersection(const PixelRect& a, const PixelRect& b);
// The smallest rectangle holding both; an empty one is ignored.
PixelRect unionRect(const PixelRect& a, const PixelRect& b);
// Rectangles whose union holds every pixel of `rects`, for copying each pixel about once: those
// inside another are dropped, and when their bounding box is no larger than what remains in all,
// it alone is returned. Empty ones are ignored.
std::vector<PixelRect> coveringRects(std::vector<PixelRect> rects);

struct FrameUpdate {
    // What changed since the previous frameComplete, in output pixel coordinates, clipped to the
    // output. Rectangles may overlap; their union covers every changed pixel.
    std::vector<PixelRect> dirtyRects;
    // The pointer's hot spot in output pixel coordinates (may lie outside the output), when known.
    std::optional<Point> cursorPosition;
    // The same point relative to the display's top-left corner, in display pixels.
    std::optional<Point> cursorOnDisplay;
    // Counts the frames of this stream from 1.
    uint64_t frameNumber = 0;
};

struct DisplayStreamOptions {
    // Composite the cursor image into the pixels (changes of the cursor then count as dirty).
    bool showCursor = true;
    // The captured area in display pixels, relative to the display's top-left corner; empty means
    // the whole display. Clipped to the display; an area outside it makes creation fail.
    Rect sourceRect;
    // Scale the area into the largest centred rectangle of its own shape, with black bars around
    // it, rather than stretching it over the whole output.
    bool preserveAspectRatio = true;
    // Frames are at least this far apart (0: as fast as changes come).
    std::chrono::nanoseconds minimumFrameInterval{0};
    // Buffers that may be out with the consumer at a time (1 ... 8).
    int queueDepth = 3;
};

// (status, display time in nanoseconds on Clock::shared()'s time line, buffer or null, update)
using DisplayStreamHandler =
    std::function<void(FrameStatus status, uint64_t displayTime, std::shared_ptr<PixelBuffer> buffer,
                       const FrameUpdate& update)>;

struct DisplayStreamConfig {
    DisplayID display = 0;
    std::size_t outputWidth = 0;
    std::size_t outputHeight = 0;
    DisplayStreamOptions options;
};

class DisplayStream {
public:
    // A stream of the process's back end: the X11 one on $DISPLAY unless setFactory() replaced it.
    // Null, with *error filled, when the display cannot be opened or found, the output size is 0
    // or above PixelBuffer::kMaxDimension, queueDepth is out of range, or the area is refused.
    using Factory = std::function<std::shared_ptr<DisplayStream>(
        const DisplayStreamConfig& config, std::shared_ptr<SerialQueue> queue, DisplayStreamHandler handler,
        QVError* error)>;
    static std::shared_ptr<DisplayStream> create(const DisplayStreamConfig& config, std::shared_ptr<SerialQueue> queue,
                                                 DisplayStreamHandler handler, QVError* error = nullptr);
    // Replaces the process's factory (tests); an empty one restores the X11 default. Any thread.
    static void setFactory(Factory factory);

    // Stops (stop()) and waits for the capture work to end. The stopped call (and frames before
    // it) may still be queued: the stream keeps the handler alive until then, so whatever the
    // handler refers to must outlive that call (share it, or drain the queue with sync()).
    virtual ~DisplayStream();

    // Begins capturing; false with *error when it cannot (already started or stopped, or the
    // capture source failed).
    virtual bool start(QVError* error = nullptr) = 0;
    // Ends capturing; the handler then receives FrameStatus::stopped (also when start() was never
    // called or failed). Idempotent. Never waits for the handler's queue, so it may be called
    // from the handler itself.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    // The configuration after clipping (sourceRect filled in).
    virtual DisplayStreamConfig config() const = 0;
    // The last cursor hot spot in display pixels, when known. Any thread.
    virtual std::optional<Point> cursorOnDisplay() const = 0;

    // Errors of this layer carry this domain.
    static constexpr const char* kErrorDomain = "DisplayStream";
    enum ErrorCode : long {
        invalidArgument = 1,
        cannotOpenDisplay = 2,
        displayNotFound = 3,
        unsupportedFormat = 4,
        captureFailed = 5,
        badState = 6,
    };
};

// Checks what every back end refuses alike; fills *error and returns false when config is bad.
bool validateDisplayStreamConfig(const DisplayStreamConfig& config, QVError* error);

}  // namespace Platform::Display
