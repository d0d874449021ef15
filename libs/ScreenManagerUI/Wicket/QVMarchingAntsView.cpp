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
// when it runs. It runs while any view marches. A window whose borders stepped twice with nothing
// else changing in between hands its march to the overlay ticker's thread, which draws the
// recorded steps itself: the main loop then sleeps until that window changes otherwise, when
// the steps drawn meanwhile are applied to the views and the march comes back here.
class QVMarchingAntsView::Ticker {
public:
    void add(QVMarchingAntsView* view) {
        stopServerSteps();
        views_.push_back(view);
    }
    void remove(QVMarchingAntsView* view) {
        stopServerSteps();
        std::erase(views_, view);
    }
    Ticker() { resume(); }
    ~Ticker() { stopServerSteps(); }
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
    // The pattern repeats every 8 steps.
    static constexpr int period = 8;
    // Main-loop steps in a row with nothing else changing before a window's march is handed over.
    static constexpr int quietStepsBeforeHandOver = 2;

    struct Quiet {
        Platform::Kit::OverlayWindow* window;
        unsigned long otherChanges;
        int steps;
        bool refused = false;  // the window could not take the steps; asked again after a change
    };

    bool marching(QVMarchingAntsView* view) const { return std::find(views_.begin(), views_.end(), view) != views_.end(); }

    void stepViewsOf(Platform::Kit::OverlayWindow* window, const std::vector<QVMarchingAntsView*>& views) {
        for (QVMarchingAntsView* view : views)
            if (view->window() == window && marching(view)) view->animationStep();
    }

    void resume() {
        if (!client_) client_ = QVSharedTicker::add(Platform::secondsDuration(stepInterval), [this] { step(); });
    }

    void stopServerSteps() {
        // Each stop calls fold, which takes its window off the list.
        while (!serverWindows_.empty()) serverWindows_.back()->stopServerSteps();
    }

    // The steps the thread drew join the views, and their window marches here again.
    void fold(Platform::Kit::OverlayWindow* window, unsigned long drawn) {
        std::erase(serverWindows_, window);
        std::erase_if(quiet_, [window](const Quiet& q) { return q.window == window; });
        for (QVMarchingAntsView* view : views_)
            if (view->window() == window) view->skipSteps(drawn);
        resume();
    }

    // A step moves each pattern inside its own clipping line, which changes no window's shape: each
    // window draws its borders' lines straight away, in one pass.
    void step() {
        const auto views = views_;
        std::vector<Platform::Kit::OverlayWindow*> windows;
        for (QVMarchingAntsView* view : views) {
            Platform::Kit::OverlayWindow* window = view->window();
            if (!window) {
                if (marching(view)) view->animationStep();
            } else if (std::find(windows.begin(), windows.end(), window) == windows.end() &&
                       std::find(serverWindows_.begin(), serverWindows_.end(), window) == serverWindows_.end()) {
                windows.push_back(window);
            }
        }
        const bool windowless = std::any_of(views_.begin(), views_.end(), [](QVMarchingAntsView* v) { return !v->window(); });
        std::erase_if(quiet_, [&](const Quiet& q) { return std::find(windows.begin(), windows.end(), q.window) == windows.end(); });
        for (Platform::Kit::OverlayWindow* window : windows) {
            auto quiet = std::find_if(quiet_.begin(), quiet_.end(), [window](const Quiet& q) { return q.window == window; });
            if (quiet == quiet_.end()) quiet = quiet_.insert(quiet_.end(), Quiet{window, window->otherChanges(), 0});
            const bool still = quiet->otherChanges == window->otherChanges();
            quiet->steps = still ? quiet->steps + 1 : 0;
            quiet->refused = still && quiet->refused;
            window->changeAndDrawNow([&] { stepViewsOf(window, views); });
            quiet->otherChanges = window->otherChanges();
            if (quiet->steps < quietStepsBeforeHandOver || quiet->refused) continue;
            // Recording applies a whole period, which looks as before; the thread's first step is
            // the next one.
            if (window->startServerSteps(period, Platform::secondsDuration(stepInterval), [&] { stepViewsOf(window, views); },
                                         [this, window](unsigned long drawn) { fold(window, drawn); })) {
                quiet_.erase(quiet);
                serverWindows_.push_back(window);
            } else {
                quiet->refused = true;
            }
        }
        // Nothing left to step here: the main loop sleeps.
        const bool allOnServer = std::all_of(views_.begin(), views_.end(), [this](QVMarchingAntsView* v) {
            return std::find(serverWindows_.begin(), serverWindows_.end(), v->window()) != serverWindows_.end();
        });
        if (!windowless && !views_.empty() && allOnServer) client_.reset();
    }

    std::vector<QVMarchingAntsView*> views_;
    std::vector<Platform::Kit::OverlayWindow*> serverWindows_;  // whose march the thread draws
    std::vector<Quiet> quiet_;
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

void QVMarchingAntsView::skipSteps(unsigned long count) {
    // Only the step's place in the pattern's period shows.
    for (unsigned long i = 0; i < count % 8; ++i) animationStep();
    animationOffset_ += static_cast<long long>(count - count % 8);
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
