#pragma once
// Without a compositor an overlay window's bounding shape is only what it draws, and X clips a
// window's input to its bounding shape: the grab margins around thin border lines and small
// knobs would let clicks through to the client below. An input-only window stacked just above
// the overlay takes the pointer there (its input shape is the given region, in its own pixels)
// and hands press, motion and release to its handler, the implicit grab of a press included.
// xcb only (available() says so); owned by its overlay; main thread only.
#include <QImage>
#include <QRect>
#include <QRegion>

#include <functional>

namespace Platform::Kit {

class OverlayInputWindow {
public:
    struct PointerEvent {
        enum class Kind { Press, Motion, Release };
        Kind kind = Kind::Motion;
        unsigned button = 0;  // presses and releases
        int rootX = 0, rootY = 0;
        unsigned state = 0;  // X modifier and button state
    };
    using Handler = std::function<void(const PointerEvent&)>;

    explicit OverlayInputWindow(Handler handler);
    ~OverlayInputWindow();
    OverlayInputWindow(const OverlayInputWindow&) = delete;
    OverlayInputWindow& operator=(const OverlayInputWindow&) = delete;

    // Whether the platform is xcb with a display.
    static bool available();

    // Root-pixel geometry, the input region in window pixels, and the X window to stay just above.
    // Shown only when visible and the region is not empty. X is called only on a change.
    // flush: sends the changes now; otherwise they go with the caller's next flush of the display
    // (one write for a frame's drawing and its input shape), or with flush().
    void update(const QRect& geometry, const QRegion& input, unsigned long sibling, bool visible, bool flush = true);
    // Sends the changes an update left to the caller, if any.
    void flush();
    // Puts the window right above its sibling again (after a restack).
    void restackAboveSibling();

    unsigned long windowId() const { return window_; }
    bool isMapped() const { return mapped_; }
    const QRegion& inputRegion() const { return input_; }
    static bool isInputWindow(unsigned long id);

    // The pointer's shape over the window: the X font cursor of that number, or, for a non-null
    // image, the image in two colours (dark pixels black, light ones white, transparent ones not
    // drawn) with its hot spot. Made only on a change.
    void setCursor(unsigned fontShape, const QImage& image, QPoint hotSpot);

    // X modifier state → Qt keyboard modifiers.
    static int qtModifiersForState(unsigned state);

private:
    friend struct OverlayInputFilter;
    Handler handler_;
    unsigned long window_ = 0;
    QRect geometry_;
    QRegion input_;
    unsigned long sibling_ = 0;
    bool mapped_ = false;
    bool unflushed_ = false;  // changes sent to the display's buffer, not yet flushed
    unsigned long cursor_ = 0;
    unsigned fontShape_ = 0;
    qint64 imageKey_ = 0;
    QPoint hotSpot_;
};

}  // namespace Platform::Kit
