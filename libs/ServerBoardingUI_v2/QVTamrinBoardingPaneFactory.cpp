#include "QVTamrinBoardingPaneFactory.h"

#include "QuillonPanes/AccessibilityPermissions/QVAccessibilityPermissionsViewController.h"
#include "QuillonPanes/QVConnectViewController.h"
#include "QuillonPanes/QVFirstTimePanes.h"
#include "QuillonPanes/ScreenPermissions/QVScreenPermissionsViewController.h"

#include <functional>
#include <map>

namespace {

class StandardPaneFactory final : public QVTamrinBoardingPaneFactory {
public:
    Pane paneWithClassName(const std::string& className) override {
        using Make = std::function<Pane()>;
        static const std::map<std::string, Make> makers = {
            {"QVQuoteViewController", [] { return QVBoardingViewController::make<QVQuoteViewController>(); }},
            {"QVSetupViewController", [] { return QVBoardingViewController::make<QVSetupViewController>(); }},
            {"QVAccessibilityPermissionsViewController",
             [] { return QVBoardingViewController::make<QVAccessibilityPermissionsViewController>(); }},
            {"QVScreenPermissionsViewController",
             [] { return QVBoardingViewController::make<QVScreenPermissionsViewController>(); }},
            {"QVGetAppViewController", [] { return QVBoardingViewController::make<QVGetAppViewController>(); }},
            {"QVConnectViewController", [] { return QVBoardingViewController::make<QVConnectViewController>(); }},
        };
        const auto found = makers.find(className);
        return found == makers.end() ? nullptr : found->second();
    }
    Pane deviceSetupPane(const std::shared_ptr<JXDeviceSetupManager>&) override { return nullptr; }
    Pane errorPane(const std::string&, bool, bool) override { return nullptr; }
    Pane settingsPane(const std::shared_ptr<QVNexelSessionManager>&, std::weak_ptr<QVSelectorTarget>, const std::string&,
                      const std::string&) override {
        return nullptr;
    }
    Pane retinaPane(RetinaPane, std::weak_ptr<QVSelectorTarget>, const std::string&, const std::string&) override {
        return nullptr;
    }
    void displayError(const Pane&, const QVError&) override {}
};

}  // namespace

std::shared_ptr<QVTamrinBoardingPaneFactory> QVTamrinBoardingPaneFactory::standard() {
    return std::make_shared<StandardPaneFactory>();
}
