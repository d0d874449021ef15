#include "QVSelectionView.h"

#include "NSCursor+Custom.h"
#include <ScreenManagerUI/NSScreen+Extra.h>

#include <CorvexFoundation/QVFormat.h>
#include <CorvexFoundation/QVGeometry.h>
#include <CorvexFoundation/QVLog.h>
#include <L10n/QVLocalizedString.h>
#include <ServerBoardingUI_v2/QVAppearanceMac.h>

#include <cmath>

using Platform::Point;
using Platform::Rect;
using Platform::makeRect;
using Platform::Kit::Color;
using Platform::Kit::Cursor;
using Platform::Kit::Layer;
using Platform::Kit::MouseEvent;
namespace Layout = QVSelectionLayout;

namespace {

bool isFiniteRect(const Rect& r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height);
}

// The localised dimensions format with its two "%g" filled in; the text is never used as a format.
std::string dimensionsText(double width, double height) {
    std::string text = QVLocalizedString("wicketToolbar/dimensions");
    for (double value : {width, height}) {
        const auto at = text.find("%g");
        if (at == std::string::npos) break;
        text.replace(at, 2, QVStringWithFormat("%g", value));
    }
    return text;
}

}  // namespace

QVSelectionView::QVSelectionView(const Rect& frame) : QVFirstMouseView(frame) {
    // Mask: four strips over everything outside the frame, overlapping in the corners.
    maskLayer_ = Layer::make();
    maskLayer_->setOpacity(0.7);
    maskLayer_->setExcludedFromShape(true);
    for (auto& strip : maskStrips_) {
        strip = Layer::make();
        strip->setBackgroundColor(QVAppearanceMac::defaultGrayColor());
    }
    // Added right, left, top, bottom.
    for (int index : {3, 2, 1, 0}) maskLayer_->addSublayer(maskStrips_[index]);
    layer().addSublayer(maskLayer_);

    // Toolbar: the dark band, the bar and its host holding the toolbar's view.
    toolbarBackgroundLayer_ = Layer::make();
    toolbarBackgroundLayer_->setBackgroundColor(QVAppearanceMac::defaultDarkGrayColor().withAlpha(0.8));
    toolbarBackgroundLayer_->setFrame(makeRect(0, 0, 100, Layout::bandHeight));
    toolbarBackgroundLayer_->setHidden(true);
    layer().addSublayer(toolbarBackgroundLayer_);
    windowBarView_ = std::make_shared<QVFirstMouseView>(makeRect(600, 600, 400, Layout::barHeight));
    toolbarHostView_ = std::make_shared<QVFirstMouseView>(makeRect(600, 600, 400, Layout::barHeight));
    toolbarHostView_->layer().setBackgroundColor(Color::white(1, 0.9));
    toolbarHostView_->layer().setCornerRadius(3);
    toolbarHostView_->layer().setMasksToBounds(true);
    toolbarHostView_->layer().setBorderWidth(1);
    // It glides with the frame unchanged: its pixels are put again rather than drawn.
    toolbarHostView_->layer().setShouldRasterize(true);
    toolbar_ = std::make_unique<QVWicketToolbarViewController>();
    toolbarHostView_->addSubview(toolbar_->view());
    windowBarView_->addSubview(toolbarHostView_);
    addSubview(windowBarView_);

    // Borders: top, bottom, left, right (directions 2, 8, 16, 4).
    const int directions[4] = {2, 8, 16, 4};
    for (int i = 0; i < 4; ++i) {
        ants_[i] = std::make_shared<QVMarchingAntsView>(directions[i], 100);
        addSubview(ants_[i]);
    }

    // Knobs, above the borders.
    const std::shared_ptr<Cursor> cursors[8] = {
        resizeNorthWestSouthEastCursor(), resizeNorthEastSouthWestCursor(), resizeNorthEastSouthWestCursor(),
        resizeNorthWestSouthEastCursor(), resizeNorthSouthCursor(),         resizeEastWestCursor(),
        resizeNorthSouthCursor(),         resizeEastWestCursor(),
    };
    for (int i = 0; i < 8; ++i) {
        knobs_[i] = std::make_shared<QVSelectionKnobView>();
        knobs_[i]->setDelegate(this);
        knobs_[i]->setCursor(cursors[i]);
        addSubview(knobs_[i]);
    }
}

QVSelectionView::~QVSelectionView() {
    for (auto& knob : knobs_) knob->setDelegate(nullptr);
}

void QVSelectionView::setFrame(const Rect& frame) {
    View::setFrame(frame);
    needsComponentsLayout_ = true;
}

void QVSelectionView::setSelectionFrameUpdateTitle(const Rect& frame, bool updateTitle) {
    if (!isFiniteRect(frame)) {
        QVLogError("selection frame %@ is not finite; keeping %@", QVStringFromRect(frame),
                   QVStringFromRect(selectionFrame_));
        return;
    }
    selectionFrame_ = Layout::ceilRect(frame);
    if (updateTitle)
        toolbar_->titleTextField()->setText(dimensionsText(selectionFrame_.size.width, selectionFrame_.size.height));
    repositionToolbar();
    componentsLayout();
}

void QVSelectionView::setToolbarPosition(long position) {
    if (position == toolbarPosition_) return;
    QVComponentLog("UI", "");
    toolbarPosition_ = position;
    layoutToolbar();
}

void QVSelectionView::repositionToolbar() {
    setToolbarPosition(Layout::toolbarPositionFor(bounds(), selectionFrame_));
}

void QVSelectionView::componentsLayout() {
    layoutMask();
    layoutKnobs();
    layoutToolbar();
    layoutMarchingAnts();
    needsComponentsLayout_ = false;
}

void QVSelectionView::viewWillDraw() {
    if (needsComponentsLayout_) componentsLayout();
}

void QVSelectionView::layoutMask() {
    const auto frames = Layout::maskFrames(bounds(), selectionFrame_);
    for (int i = 0; i < 4; ++i) maskStrips_[i]->setFrame(frames[i]);
    maskLayer_->setFrame(bounds());
}

void QVSelectionView::layoutKnobs() {
    const auto origins = Layout::knobOrigins(selectionFrame_, knobs_[0]->frame().size);
    for (int i = 0; i < 8; ++i) knobs_[i]->setFrame({origins[i], knobs_[i]->frame().size});
}

void QVSelectionView::layoutToolbar() {
    const auto l = Layout::toolbarLayoutFor(bounds(), selectionFrame_, static_cast<int>(toolbarPosition_),
                                            windowBarView_->frame().size.height);
    toolbarBackgroundLayer_->setHidden(l.bandHidden);
    windowBarView_->setFrame(l.bar);
    toolbarHostView_->setFrame(l.host);
    toolbarHostView_->layer().setBorderColor(l.insideBorder ? Color::white(0.33, 0.75) : Color::white(1, 0.5));
    toolbarHostView_->layer().setBorderWidth(l.insideBorder ? 2 : 1);
    toolbar_->view()->setFrame(toolbarHostView_->bounds());
    toolbarBackgroundLayer_->setFrame(l.band);
    toolbar_->layoutViews();
    for (auto& knob : knobs_) knob->setHidden(false);
    for (auto& ants : ants_) ants->setHidden(false);
}

void QVSelectionView::layoutMarchingAnts() {
    const auto& top = *ants_[0];
    const double thickness = top.lineWidth() + 2 * top.lineMargin();
    const auto frames = Layout::borderFrames(selectionFrame_, top.lineMargin(), top.lineWidth(), thickness);
    for (int i = 0; i < 4; ++i) ants_[i]->setFrame(frames[i]);
}

void QVSelectionView::setToolbarAlpha(double alpha) {
    toolbarHostView_->setAlphaValue(alpha);
}

void QVSelectionView::setKnobsAlpha(double alpha) {
    for (auto& knob : knobs_) knob->setAlphaValue(alpha);
}

void QVSelectionView::setMaskAlpha(double alpha) {
    maskLayer_->setOpacity(alpha * 0.7);
}

void QVSelectionView::startMarchingAntsAnimation() {
    for (auto& ants : ants_) ants->startAnimation();
}

void QVSelectionView::stopMarchingAntsAnimation() {
    for (auto& ants : ants_) ants->stopAnimation();
}

void QVSelectionView::mouseMoved(const MouseEvent& event) {
    View* hit = hitTest(event.locationInWindow);
    std::shared_ptr<Cursor> cursor = hit ? hit->cursor() : nullptr;
    const bool hasCursor = hit && (dynamic_cast<QVSelectionKnobView*>(hit) || dynamic_cast<QVMarchingAntsView*>(hit));
    if (hasCursor) {
        if (cursor && cursor != Cursor::currentCursor()) cursor->set();
        return;
    }
    if (Cursor::currentCursor() != Cursor::arrowCursor()) Cursor::arrowCursor()->set();
}

void QVSelectionView::selectionMouseDown(const MouseEvent& event) {
    mouseDownLocation_ = event.locationInWindow;
    mouseDownSelectionFrame_ = selectionFrame_;
    willChangeSent_ = false;
}

void QVSelectionView::selectionMouseDragged() {
    if (!willChangeSent_ && delegate_) delegate_->selectionViewWillChange(*this);
    willChangeSent_ = true;
}

void QVSelectionView::selectionMouseUp() {
    if (willChangeSent_ && delegate_) delegate_->selectionViewDidChange(*this);
}

void QVSelectionView::selectionKnobViewMouseDown(QVSelectionKnobView&, const MouseEvent& event) {
    selectionMouseDown(event);
}

void QVSelectionView::knobDragged(QVSelectionKnobView& knob, const MouseEvent& event) {
    int index = 0;
    while (index < 8 && knobs_[index].get() != &knob) ++index;
    if (index == 8) return;
    const Point d{event.locationInWindow.x - mouseDownLocation_.x, event.locationInWindow.y - mouseDownLocation_.y};
    setSelectionFrame(Layout::resizedFrame(static_cast<Layout::Knob>(index), mouseDownSelectionFrame_, d,
                                           selectionMinSize_, nativeSize_, proportionalResize_));
    selectionMouseDragged();
}

void QVSelectionView::selectionKnobViewMouseDragged(QVSelectionKnobView& knob, const MouseEvent& event) {
    knobDragged(knob, event);
}

void QVSelectionView::selectionKnobViewMouseUp(QVSelectionKnobView& knob, const MouseEvent& event) {
    knobDragged(knob, event);
    selectionMouseUp();
}

void QVSelectionView::wicketWindowMouseDown(QVWicketWindow&, const MouseEvent& event) {
    QVComponentLog("UI", "");
    selectionMouseDown(event);
}

void QVSelectionView::windowDragged(const MouseEvent& event) {
    const Point d{event.locationInWindow.x - mouseDownLocation_.x, event.locationInWindow.y - mouseDownLocation_.y};
    selectionMouseDragged();
    const Rect s = mouseDownSelectionFrame_;
    setSelectionFrame({{s.origin.x + d.x, s.origin.y + d.y}, s.size});
}

void QVSelectionView::wicketWindowMouseDragged(QVWicketWindow&, const MouseEvent& event) {
    windowDragged(event);
}

void QVSelectionView::wicketWindowMouseUp(QVWicketWindow&, const MouseEvent& event) {
    windowDragged(event);
    selectionMouseUp();
}
