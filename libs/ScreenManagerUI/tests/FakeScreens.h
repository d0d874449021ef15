#pragma once
// In-memory screens for tests: installs a fake display back end for the fixture's life and turns
// lists of displays (root pixels, scale) into Platform::Screen objects.
#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>

#include <memory>
#include <string>
#include <vector>

struct FakeScreens {
    std::shared_ptr<Platform::Display::FakeDisplayBackend> backend =
        std::make_shared<Platform::Display::FakeDisplayBackend>();

    FakeScreens() { Platform::Display::setBackend(backend); }
    ~FakeScreens() {
        backend->setDisplays({});
        Platform::Screen::refresh();
    }
    FakeScreens(const FakeScreens&) = delete;
    FakeScreens& operator=(const FakeScreens&) = delete;

    static Platform::Display::DisplayDescription display(const std::string& name, Platform::Rect rootPixels,
                                                         double scale = 1, bool isMain = false) {
        Platform::Display::DisplayDescription d;
        d.displayID = Platform::Display::displayIDForMonitorName(name);
        d.name = name;
        d.frame = rootPixels;
        d.scale = scale;
        d.isMain = isMain;
        return d;
    }

    // Replaces the displays (the first one is the main display) and returns the screens.
    std::vector<std::shared_ptr<Platform::Screen>> set(std::vector<Platform::Display::DisplayDescription> displays) {
        if (!displays.empty()) displays.front().isMain = true;
        backend->setDisplays(std::move(displays));
        Platform::Screen::refresh();
        return Platform::Screen::screens();
    }
    // One screen of width × height points at the root's origin.
    std::shared_ptr<Platform::Screen> single(double width, double height, double scale = 1) {
        return set({display("ONE", Platform::makeRect(0, 0, width * scale, height * scale), scale)}).front();
    }
};
