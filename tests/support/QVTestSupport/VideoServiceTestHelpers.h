#pragma once
// Pieces shared by the tests that stream to a test tablet: the application's selection rule, the
// tablet's "ok" answer, and waiting out the pulse thread before a service is released.
#include <QVTestSupport/MainLoopWait.h>

#include <Codec/QVVideoEncoderService.h>
#include <CorvexKit/QVSocketRunTime.h>
#include <Platform/Display/Screen.h>
#include <Platform/PropertyList/PlistValue.h>
#include <ScreenManagerUI/QVScreenSelection.h>

#include <atomic>
#include <chrono>
#include <optional>

// As the application does: the selection follows the tablet's size, 1:1 on the first screen.
class ZoomToTabletSelectionDelegate : public QVVideoEncoderServiceDelegate {
public:
    void videoEncoderServiceWillStartClientDisplaySize(QVVideoEncoderService& service, QVDisplaySize size) override {
        const auto screens = Platform::Screen::screens();
        if (screens.empty()) return;
        service.setScreenSelection(QVScreenSelection::zoom100SelectionForClientSizeScreen(
            Platform::Size{double(size.size.width), double(size.size.height)}, screens.front()));
    }
};

// Whether a tablet's answer says "ok": true.
inline bool tabletAnswerIsOk(const std::optional<Platform::Plist::Value>& answer) {
    const Platform::Plist::Value* ok = answer ? answer->find("ok") : nullptr;
    return ok && ok->boolValue() == true;
}

// The pulse thread may hold a service while it tells it of a disconnection; once a task posted
// behind that has run, the last reference can go on the main thread.
inline bool waitForPulseThread(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::atomic<bool> pulsed{false};
    QVSocketRunTime::pulseThread().runLoop().post([&pulsed] { pulsed = true; });
    return runMainLoopUntil([&] { return pulsed.load(); }, limit);
}
