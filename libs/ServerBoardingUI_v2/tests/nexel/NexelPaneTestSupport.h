#pragma once
// Shared pieces of the display device's pane tests: a pane delegate and a selector target that
// record what they are asked, the gallery's splash-window render for goldens, and the runtime
// screen list.
#include "BoardingKitSupport.h"

#include <CorvexFoundation/QVFormat.h>
#include <CorvexFoundation/QVPerformSelector.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <ServerBoardingUI_v2/QVBoardingFlowContext.h>
#include <ServerBoardingUI_v2/QVBoardingPane.h>
#include <ServerBoardingUI_v2/QVBoardingViewController.h>
#include <QVBoardingGallery.h>

#include <any>
#include <vector>

struct RecordingPaneDelegate final : QVBoardingPaneDelegate {
    int forward = 0, back = 0;
    std::vector<std::shared_ptr<QVBoardingPane>> pushed;
    void paneShouldGoForward(const std::shared_ptr<QVBoardingPane>&) override { ++forward; }
    void paneShouldGoBack(const std::shared_ptr<QVBoardingPane>&) override { ++back; }
    void pushTemporaryPaneFromPane(const std::shared_ptr<QVBoardingPane>& pane,
                                   const std::shared_ptr<QVBoardingPane>&) override {
        pushed.push_back(pane);
    }
};

struct RecordingTarget final : QVSelectorTarget {
    std::vector<std::string> calls;
    std::vector<std::any> senders;
    Method methodForSelector(std::string_view selector) override {
        if (selector.empty() || selector.back() == '?') return {};  // "…?" plays a missing method
        return [this, name = std::string(selector)](const std::any& sender) {
            calls.push_back(name);
            senders.push_back(sender);
        };
    }
};

inline std::shared_ptr<QVBoardingFlowContext> contextPlugged(bool plugged) {
    auto context = QVBoardingFlowContext::contextWithHasConnectedBeforeHasConnectedNexelBefore(false, false);
    context->setNexelPlugged(plugged);
    return context;
}

// The pane as its window shows it, at the given size.
inline QImage renderPaneAt(const std::shared_ptr<QVBoardingViewController>& pane, Platform::Size size) {
    return QVGalleryRenderPaneAt(pane, size);
}

// Screens of global.screen.allScreens: x, width and vendor (−1: the device's virtual display).
struct TestScreen {
    double minX, width;
    int64_t vendor;
};

inline void setRuntimeScreens(const std::vector<TestScreen>& screens) {
    using namespace Platform;
    Plist::Array list;
    int64_t id = 1;
    for (const auto& s : screens)
        list.emplace_back(Plist::Dictionary{{"displayID", Plist::Value(id++)},
                                            {"frame", Plist::Value(QVStringWithFormat("{{%g, 0}, {%g, 900}}", s.minX, s.width))},
                                            {"vendor", Plist::Value(s.vendor)}});
    XRGlobal::globalSystem()->screen()->allScreens()->setPlistValue(Plist::Value(std::move(list)));
}
