#pragma once
// The statistics window's look: borderless, buffered and deferred whatever it is asked for, black,
// not opaque, without shadow, moved by dragging its background. A headless model of the window
// until a window layer exists. Main thread.
#include <DravelStatsUI/QVStatsColor.h>

#include <Platform/Base/Geometry.h>

#include <cstdint>
#include <functional>

class QVStatsWindow {
public:
    static constexpr uint64_t kBorderlessStyle = 0;
    static constexpr uint64_t kBufferedBacking = 2;
    static constexpr int kStatusWindowLevel = 25;

    // The style, backing and defer arguments are ignored.
    QVStatsWindow(Platform::Rect contentRect, uint64_t styleMask, uint64_t backing, bool defer);
    // Logs an empty line at level 3.
    ~QVStatsWindow();
    QVStatsWindow(const QVStatsWindow&) = delete;
    QVStatsWindow& operator=(const QVStatsWindow&) = delete;

    Platform::Rect contentRect() const { return contentRect_; }
    uint64_t styleMask() const { return kBorderlessStyle; }
    uint64_t backingType() const { return kBufferedBacking; }
    bool isDeferred() const { return true; }
    QVStatsColor backgroundColor() const { return QVStatsColor::black(); }
    bool isOpaque() const { return false; }
    bool hasShadow() const { return false; }
    bool isMovableByWindowBackground() const { return true; }

    int level() const { return level_; }
    void setLevel(int level) { level_ = level; }
    bool isVisible() const { return visible_; }
    void orderFront() { visible_ = true; }
    // Hides the window and tells its delegate (windowWillClose) first; nothing when hidden.
    void close();
    void setWillClose(std::function<void()> willClose) { willClose_ = std::move(willClose); }

private:
    const Platform::Rect contentRect_;
    int level_ = 0;
    bool visible_ = false;
    std::function<void()> willClose_;
};
