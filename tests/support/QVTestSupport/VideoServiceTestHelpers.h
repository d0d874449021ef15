#pragma once
// Pieces shared by the tests that stream to a test tablet: the application's selection rule, the
// tablet's picture's states and PSNR, and waiting out the pulse thread before
// a service is released.
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TabletProcess.h>

#include <Codec/QVVideoEncoderService.h>
#include <CorvexKit/QVSocketRunTime.h>
#include <Platform/Display/Screen.h>
#include <Platform/PropertyList/PlistValue.h>
#include <ScreenManagerUI/QVScreenSelection.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// The pulse thread may hold a service while it tells it of a disconnection; once a task posted
// behind that has run, the last reference can go on the main thread.
inline bool waitForPulseThread(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::atomic<bool> pulsed{false};
    QVSocketRunTime::pulseThread().runLoop().post([&pulsed] { pulsed = true; });
    return runMainLoopUntil([&] { return pulsed.load(); }, limit);
}

// The tablet's per-tile list of "video-states": "states", "worstStates" or "arrivals"; -2 for a
// value that is not a number.
inline std::vector<int64_t> tabletVideoStates(TabletProcess& tablet, const char* which = "states") {
    std::vector<int64_t> out;
    const auto answer = tablet.askValue(R"({"cmd":"video-states"})");
    const Platform::Plist::Value* list = answer ? answer->find(which) : nullptr;
    if (list && list->array())
        for (const auto& s : *list->array()) out.push_back(s.int64Value().value_or(-2));
    return out;
}

// The PSNR (dB) of the tablet's picture against a binary PPM; -1 without an answer.
inline double tabletVideoPsnr(TabletProcess& tablet, const std::string& referencePath) {
    const auto answer = tablet.askValue(R"({"cmd":"video-psnr","reference":")" + referencePath + "\"}");
    const Platform::Plist::Value* value = answer ? answer->find("psnr") : nullptr;
    return value && value->doubleValue() ? *value->doubleValue() : -1;
}
