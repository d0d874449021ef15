#pragma once
// The replay units' test scene: a 1280 × 800 in-memory screen, a selection with the frame
// (200, 100, 640, 400) shown on a 1024 × 768 client, and a recording poster (forwarding to
// another poster when given one) installed in the posting center for the scope of the object.
// Main thread.
#include <Event/QVMacEventCenter.h>

#include <Platform/Display/FakeDisplayBackend.h>
#include <Platform/Display/RecordingEventPoster.h>
#include <Platform/Display/Reconfiguration.h>
#include <Platform/Display/Screen.h>
#include <ScreenManagerUI/QVScreenSelection.h>

#include <memory>

namespace event_test {

struct ReplayScene {
    explicit ReplayScene(Platform::Display::EventPoster* forwardTo = nullptr)
        : poster(std::make_shared<Platform::Display::RecordingEventPoster>(forwardTo)) {
        Platform::Display::setBackend(backend);
        Platform::Display::DisplayDescription main;
        main.displayID = Platform::Display::displayIDForMonitorName("MAIN");
        main.name = "MAIN";
        main.frame = Platform::makeRect(0, 0, 1280, 800);
        main.isMain = true;
        backend->setDisplays({main});
        Platform::Screen::refresh();
        selection->setScreen(Platform::Screen::screens().front());
        selection->setFrame(Platform::makeRect(200, 100, 640, 400));
        selection->setClientSize({1024, 768});
        QVMacEventCenter::sharedCenter().setEventPoster(poster);
    }
    ~ReplayScene() {
        QVMacEventCenter::sharedCenter().setEventPoster(nullptr);
        Platform::Display::setBackend(nullptr);
    }
    ReplayScene(const ReplayScene&) = delete;
    ReplayScene& operator=(const ReplayScene&) = delete;

    std::shared_ptr<Platform::Display::FakeDisplayBackend> backend =
        std::make_shared<Platform::Display::FakeDisplayBackend>();
    std::shared_ptr<QVScreenSelection> selection = std::make_shared<QVScreenSelection>();
    std::shared_ptr<Platform::Display::RecordingEventPoster> poster;
};

}  // namespace event_test
