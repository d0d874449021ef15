#pragma once
// The local main screen as the display-device service describes it to its peer in the client
// role: size in points and backing scale. Holds its screen; main thread.
#include <Platform/Base/Geometry.h>

#include <memory>

namespace Platform {
class Screen;
}

class QVClientScreen {
public:
    // A client screen over Platform::Screen::mainScreen() (null without screens).
    static std::shared_ptr<QVClientScreen> mainScreen();

    const std::shared_ptr<Platform::Screen>& sourceScreen() const { return sourceScreen_; }
    // The screen's frame size in points; zero without a screen.
    Platform::Size size() const;
    // The screen's backing scale factor; 0 without a screen.
    double scale() const;
    // Always the zero size.
    Platform::Size pixelSize() const { return {}; }
    // Always 0.
    long colorGamut() const { return 0; }

private:
    void setSourceScreen(std::shared_ptr<Platform::Screen> screen) { sourceScreen_ = std::move(screen); }

    std::shared_ptr<Platform::Screen> sourceScreen_;
};
