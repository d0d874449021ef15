#pragma once
// Display stream on an X server. One connection and one capture thread ("X11DisplayStream") per
// stream: the thread waits for Damage notices on the root window, reads only the damaged area
// (MIT-SHM when the server offers it, plain GetImage otherwise), scales it to the output size by
// nearest-neighbour sampling, sets the X byte to 0xFF, composites the cursor when asked (XFixes
// image; position read on XInput 2 raw motion, and polled slowly for warps), and hands the frame
// to the handler's queue. RandR notices re-read the display's frame; a display that vanishes
// ends the stream (stopped).
//
// Every X error on the stream's connection goes to its own X11ErrorTrap, never to the process's
// handler; a broken connection ends the stream with a stopped call. The cursor image is drawn
// at its own size, at its hot spot's scaled position.
// Contract as DisplayStream; start(), stop() and destruction from any thread but the capture one.
#include <Platform/Display/DisplayStream.h>

#include <memory>
#include <string>

namespace Platform::Display {

struct X11DisplayStreamSettings {
    // Whether to use MIT-SHM when the server offers it (off: plain GetImage, for comparisons).
    bool allowSharedMemory = true;
};

class X11DisplayStream final : public DisplayStream {
public:
    using Settings = X11DisplayStreamSettings;

    // Opens its own connection to the named server ("" means $DISPLAY) and finds the display by
    // number among the RandR monitors. Null with *error: cannotOpenDisplay, displayNotFound,
    // unsupportedFormat (a visual other than 24-bit true colour in 32-bit little-endian pixels,
    // or no Damage extension) or invalidArgument.
    static std::shared_ptr<X11DisplayStream> create(const std::string& displayName, const DisplayStreamConfig& config,
                                                     std::shared_ptr<SerialQueue> queue, DisplayStreamHandler handler,
                                                     QVError* error = nullptr, Settings settings = {});
    ~X11DisplayStream() override;

    bool start(QVError* error = nullptr) override;
    void stop() override;
    bool isRunning() const override;
    DisplayStreamConfig config() const override;
    std::optional<Point> cursorOnDisplay() const override;

    // Whether pixels are read through shared memory.
    bool usesSharedMemory() const;
    // X errors trapped on the stream's connection so far.
    uint64_t trappedErrorCount() const;

    struct Impl;
    explicit X11DisplayStream(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace Platform::Display
