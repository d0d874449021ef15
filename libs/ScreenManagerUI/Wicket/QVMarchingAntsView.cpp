#include "QVMarchingAntsView.h"

#include "QVScreenManagerUIResources.h"
#include "QVSelectionViewLayout.h"

#include <ScreenManagerUI/QVSharedTicker.h>

#include <Platform/Base/Clock.h>
#include <Platform/Kit/OverlayWindow.h>

#include <algorithm>
#include <vector>

using Platform::Rect;

// One client of the shared ticker steps every marching view together, so the four borders of a
// frame move in the same main-loop pass and are drawn in one paint, on the hover check's wakes
// when it runs. It runs while any view marches.
class QVMarchingAntsView::Ticker {
public:
    void add(QVMarchingAntsView* view) { views_.push_back(view); }
    void remove(QVMarchingAntsView* view) { std::erase(views_, view); }
    Ticker() {
        client_ = QVSharedTicker::add(Platform::secondsDuration(stepInterval), [this] { step(); });
    }
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

    static std::shared_ptr<Ticker> shared() {
        static std::weak_ptr<Ticker> current;
        auto ticker = current.lock();
        if (!ticker) {
            ticker = std::make_shared<Ticker>();
            current = ticker;
        }
        return ticker;
    }

private:
    // A step moves each pattern inside its own clipping line, which changes no window's shape: each
    // window draws its borders' lines straight away, in one pass.
    void step() {
        const auto views = views_;
        const auto marching = [this](QVMarchingAntsView* view) { return std::find(views_.begin(), views_.end(), view) != views_.end(); };
        std::vector<Platform::Kit::OverlayWindow*> windows;
        for (QVMarchingAntsView* view : views) {
            Platform::Kit::OverlayWindow* window = view->window();
            if (!window) {
                if (marching(view)) view->animationStep();
            } else if (std::find(windows.begin(), windows.end(), window) == windows.end()) {
                windows.push_back(window);
            }
        }
        for (Platform::Kit::OverlayWindow* window : windows)
            window->changeAndDrawNow([&] {
                for (QVMarchingAntsView* view : views)
                    if (view->window() == window && marching(view)) view->animationStep();
            });
    }

    std::vector<QVMarchingAntsView*> views_;
    std::shared_ptr<QVSharedTicker::Client> client_;
};

QVMarchingAntsView::QVMarchingAntsView(int direction, double length)
    : View((direction & 10) ? Platform::makeRect(0, 0, length, 21) : Platform::makeRect(0, 0, 21, length)),
      direction_(direction), lineLayer_(Platform::Kit::Layer::make()), antsLayer_(Platform::Kit::Layer::make()) {
    const QImage ants = QVImageNamed("ants");
    lineLayer_->setPatternImage(ants);
    lineLayer_->setMasksToBounds(true);
    antsLayer_->setPatternImage(ants);
    antsLayer_->setFrame(Platform::makeRect(0, 0, 100, 100));
    lineLayer_->addSublayer(antsLayer_);
    layer().addSublayer(lineLayer_);
    componentsLayout();
    startAnimation();
}

QVMarchingAntsView::~QVMarchingAntsView() {
    if (ticker_) ticker_->remove(this);
}

void QVMarchingAntsView::startAnimation() {
    wanted_ = true;
    updateTimer();
}

void QVMarchingAntsView::stopAnimation() {
    wanted_ = false;
    updateTimer();
}

bool QVMarchingAntsView::isMarching() const {
    return ticker_ != nullptr;
}

void QVMarchingAntsView::windowVisibilityDidChange(bool visible) {
    windowVisible_ = visible;
    updateTimer();
}

void QVMarchingAntsView::updateTimer() {
    const bool run = wanted_ && windowVisible_;
    if (run && !ticker_) {
        ticker_ = Ticker::shared();
        ticker_->add(this);
    } else if (!run && ticker_) {
        ticker_->remove(this);
        ticker_.reset();
    }
}

void QVMarchingAntsView::animationStep() {
    const Rect frame = antsLayer_->frame();
    const Platform::Point origin = QVSelectionLayout::antsOriginForStep(direction_, animationOffset_, frame.origin);
    ++animationOffset_;
    antsLayer_->setFrame({origin, frame.size});
}

void QVMarchingAntsView::setFrame(const Rect& frame) {
    View::setFrame(frame);
    const Rect sb = superview() ? superview()->bounds() : Rect{};
    const Rect wanted = isHorizontal() ? Platform::makeRect(-32, 0, sb.size.width + 64, 2)
                                       : Platform::makeRect(0, -32, 2, sb.size.height + 64);
    const Rect current = antsLayer_->frame();
    if (current.size != wanted.size) antsLayer_->setFrame(wanted);
    componentsLayout();
}

void QVMarchingAntsView::viewWillDraw() {
    if (needsComponentsLayout_) componentsLayout();
}

void QVMarchingAntsView::componentsLayout() {
    const Rect b = bounds();
    lineLayer_->setFrame(isHorizontal() ? Platform::makeRect(0, lineMargin(), b.size.width, lineWidth())
                                        : Platform::makeRect(lineMargin(), 0, lineWidth(), b.size.height));
    needsComponentsLayout_ = false;
}
