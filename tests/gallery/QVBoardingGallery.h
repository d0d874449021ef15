#pragma once
// The onboarding gallery: every pane of an edition shown in a splash window, for goldens and for
// looking, and a tablet-product flow (quote → set-up → get app → connect) driven by a boarding
// flow whose coordinator puts each pane in one splash window. Main thread only.
#include <ServerBoardingUI_v2/QVBoardingEdition.h>
#include <ServerBoardingUI_v2/QVBoardingFlow.h>
#include <ServerBoardingUI_v2/QVSplashWindowController.h>

#include <QImage>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct QVGalleryPane {
    std::string name;
    std::function<std::shared_ptr<QVBoardingViewController>()> make;
};

// "nexel", "vireo" or "classic".
std::optional<QVBoardingEdition> QVGalleryEditionNamed(const std::string& name);
// The panes of the current edition.
std::vector<QVGalleryPane> QVGalleryPanes();
// The pane as root of a splash window at its expected size, rendered with the window's rounded
// background (transparent around it).
QImage QVGalleryRenderPane(const std::shared_ptr<QVBoardingViewController>& pane);
// The same at a given window size (a pane shown in several windows).
QImage QVGalleryRenderPaneAt(const std::shared_ptr<QVBoardingViewController>& pane, Platform::Size size);

// A flow shown in one splash window; it reports each pane shown.
class QVGalleryFlowCoordinator final : public QVBoardingFlowDelegate {
public:
    static std::shared_ptr<QVGalleryFlowCoordinator> tabletProductFlow();

    QVSplashWindowController& window() { return *window_; }
    QVBoardingFlow& flow() { return *flow_; }
    std::string currentPaneName() const;
    bool ended() const { return ended_; }
    std::function<void(const std::string& paneName)> onShow;

    void willShowPaneForFlowCompletion(const std::shared_ptr<QVBoardingPane>& pane, QVBoardingFlow& flow,
                                       std::function<void()> completion) override;
    void didShowPaneForFlow(const std::shared_ptr<QVBoardingPane>& pane, QVBoardingFlow& flow) override;
    void flowDidEnd(QVBoardingFlow& flow) override;

private:
    std::unique_ptr<QVSplashWindowController> window_;
    std::shared_ptr<QVBoardingFlow> flow_;
    bool ended_ = false;
};
