// The onboarding gallery: "QVBoardingGallery --edition nexel|vireo|classic [--pane NAME]" shows
// the panes one after the other in a splash window (Return or the close button for the next);
// "--flow" runs the tablet product's first-time flow; "--screenshots DIR" writes every pane of
// the edition as "<edition>-<pane>.png" and exits.
#include "QVBoardingGallery.h"

#include <Platform/Base/Bundle.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Kit/Application.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Closer final : QVSelectorTarget {
    std::function<void()> next;
    Method methodForSelector(std::string_view selector) override {
        if (selector != "closeAction:") return {};
        return [this](const std::any&) { next(); };
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Unless told otherwise, the build tree's test bundle: the program's identity and English table.
    if (const char* bundle = std::getenv("QV_MAIN_BUNDLE"); !bundle || !*bundle)
        Platform::Bundle::setMainBundlePathForTesting(QV_BOARDING_GALLERY_BUNDLE);
    std::string edition = "classic", only, screenshots;
    bool flow = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--edition" && i + 1 < argc) edition = argv[++i];
        else if (arg == "--pane" && i + 1 < argc) only = argv[++i];
        else if (arg == "--screenshots" && i + 1 < argc) screenshots = argv[++i];
        else if (arg == "--flow") flow = true;
    }
    const auto chosen = QVGalleryEditionNamed(edition);
    if (!chosen) {
        std::fprintf(stderr, "unknown edition %s (nexel, vireo or classic)\n", edition.c_str());
        return 2;
    }
    QVBoardingEdition::setCurrent(*chosen);
    auto& application = Platform::Kit::Application::initialize(argc, argv);
    if (!screenshots.empty()) {
        for (const auto& pane : QVGalleryPanes()) {
            if (!only.empty() && pane.name != only) continue;
            const std::string path = screenshots + "/" + edition + "-" + pane.name + ".png";
            QVGalleryRenderPane(pane.make()).save(QString::fromStdString(path), "PNG");
            std::printf("%s\n", path.c_str());
        }
        return 0;
    }
    if (flow) {
        auto coordinator = QVGalleryFlowCoordinator::tabletProductFlow();
        coordinator->onShow = [](const std::string& name) {
            std::printf("shown %s\n", name.c_str());
            std::fflush(stdout);
        };
        coordinator->flow().start();
        return application.run();
    }
    auto panes = QVGalleryPanes();
    std::erase_if(panes, [&](const QVGalleryPane& p) { return !only.empty() && p.name != only; });
    size_t index = 0;
    auto window = std::make_unique<QVSplashWindowController>();
    auto closer = std::make_shared<Closer>();
    window->setCloseTarget(closer);
    window->setCloseAction("closeAction:");
    std::shared_ptr<QVBoardingViewController> current;
    closer->next = [&] {
        if (index >= panes.size()) {
            QApplication::quit();
            return;
        }
        current = panes[index++].make();
        window->setWindowSize(current->expectedSize());
        window->fadeToRootViewControllerCompletionHandler(current, nullptr);
    };
    closer->next();
    return application.run();
}
