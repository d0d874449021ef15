#pragma once
// The view that shows and edits the streamed rectangle over one whole screen: a translucent mask
// outside the frame, marching-ants borders, eight resize knobs and the toolbar, placed by fixed
// rules above, inside or below the frame. A drag from a knob resizes the frame (keeping the
// tablet's aspect when proportional resizing is on), any other drag that reaches the window
// moves it; the delegate hears when an edit begins and ends. The view never clamps the frame;
// the only limit is a minimum size. Events this process posted change nothing.
//
// Coordinates: the view's own y-up points, origin at the screen's bottom-left corner. Owned by
// the selection window; main thread only.
#include "QVFirstMouseView.h"
#include "QVMarchingAntsView.h"
#include "QVSelectionKnobView.h"
#include "QVSelectionViewLayout.h"
#include "QVWicketToolbarViewController.h"
#include "QVWicketWindow.h"

#include <array>
#include <memory>

class QVSelectionView;

class QVSelectionViewDelegate {
public:
    virtual ~QVSelectionViewDelegate() = default;
    virtual void selectionViewWillChange(QVSelectionView&) {}
    virtual void selectionViewDidChange(QVSelectionView&) {}
};

class QVSelectionView final : public QVFirstMouseView,
                              public QVSelectionKnobViewDelegate,
                              public QVWicketWindowDelegate {
public:
    explicit QVSelectionView(const Platform::Rect& frame);
    ~QVSelectionView() override;

    Platform::Rect selectionFrame() const { return selectionFrame_; }
    void setSelectionFrame(const Platform::Rect& frame) { setSelectionFrameUpdateTitle(frame, true); }
    // Rounds the frame up; a frame with a non-finite value is refused (logged, the last kept).
    void setSelectionFrameUpdateTitle(const Platform::Rect& frame, bool updateTitle);

    Platform::Size nativeSize() const { return nativeSize_; }
    void setNativeSize(Platform::Size size) { nativeSize_ = size; }
    Platform::Size selectionMinSize() const { return selectionMinSize_; }
    void setSelectionMinSize(Platform::Size size) { selectionMinSize_ = size; }
    bool proportionalResize() const { return proportionalResize_; }
    void setProportionalResize(bool on) { proportionalResize_ = on; }

    long toolbarPosition() const { return toolbarPosition_; }
    void setToolbarPosition(long position);

    QVWicketToolbarViewController& toolbarViewController() const { return *toolbar_; }
    Platform::Kit::Layer& maskLayer() const { return *maskLayer_; }
    Platform::Kit::Layer& toolbarBackgroundLayer() const { return *toolbarBackgroundLayer_; }
    Platform::Kit::View& windowBarView() const { return *windowBarView_; }
    Platform::Kit::View& toolbarHostView() const { return *toolbarHostView_; }
    const std::array<std::shared_ptr<QVMarchingAntsView>, 4>& marchingAntsViews() const { return ants_; }
    // Top-left, top-right, bottom-left, bottom-right, top, right, bottom, left.
    const std::array<std::shared_ptr<QVSelectionKnobView>, 8>& knobViews() const { return knobs_; }

    // Not owned (the frame controller); null: nobody hears the edits.
    void setDelegate(QVSelectionViewDelegate* delegate) { delegate_ = delegate; }
    QVSelectionViewDelegate* delegate() const { return delegate_; }

    void setToolbarAlpha(double alpha);
    void setKnobsAlpha(double alpha);
    void setMaskAlpha(double alpha);
    void startMarchingAntsAnimation();
    void stopMarchingAntsAnimation();

    void componentsLayout();
    void viewWillDraw() override;
    void viewDidMoveToSuperview() override { needsComponentsLayout_ = true; }
    void viewDidMoveToWindow() override { needsComponentsLayout_ = true; }
    void setFrame(const Platform::Rect& frame) override;

    // Cursor feedback: the cursor of the view under the pointer, else the arrow.
    void mouseMoved(const Platform::Kit::MouseEvent& event) override;

    void selectionKnobViewMouseDown(QVSelectionKnobView& knob, const Platform::Kit::MouseEvent& event) override;
    void selectionKnobViewMouseDragged(QVSelectionKnobView& knob, const Platform::Kit::MouseEvent& event) override;
    void selectionKnobViewMouseUp(QVSelectionKnobView& knob, const Platform::Kit::MouseEvent& event) override;
    void wicketWindowMouseDown(QVWicketWindow& window, const Platform::Kit::MouseEvent& event) override;
    void wicketWindowMouseDragged(QVWicketWindow& window, const Platform::Kit::MouseEvent& event) override;
    void wicketWindowMouseUp(QVWicketWindow& window, const Platform::Kit::MouseEvent& event) override;

private:
    void repositionToolbar();
    void layoutMask();
    void layoutKnobs();
    void layoutToolbar();
    void layoutMarchingAnts();
    void knobDragged(QVSelectionKnobView& knob, const Platform::Kit::MouseEvent& event);
    void windowDragged(const Platform::Kit::MouseEvent& event);
    void selectionMouseDown(const Platform::Kit::MouseEvent& event);
    void selectionMouseDragged();
    void selectionMouseUp();

    Platform::Rect selectionFrame_;
    Platform::Size nativeSize_{1024, 768};
    Platform::Size selectionMinSize_{64, 48};
    bool proportionalResize_ = true;
    long toolbarPosition_ = 0;
    std::unique_ptr<QVWicketToolbarViewController> toolbar_;
    QVSelectionViewDelegate* delegate_ = nullptr;
    Platform::Point mouseDownLocation_;
    Platform::Rect mouseDownSelectionFrame_;
    bool willChangeSent_ = false;
    bool needsComponentsLayout_ = true;

    std::shared_ptr<Platform::Kit::Layer> maskLayer_;
    std::array<std::shared_ptr<Platform::Kit::Layer>, 4> maskStrips_;  // bottom, top, left, right
    std::shared_ptr<Platform::Kit::Layer> toolbarBackgroundLayer_;
    std::shared_ptr<QVFirstMouseView> windowBarView_;
    std::shared_ptr<QVFirstMouseView> toolbarHostView_;
    std::array<std::shared_ptr<QVMarchingAntsView>, 4> ants_;  // top, bottom, left, right
    std::array<std::shared_ptr<QVSelectionKnobView>, 8> knobs_;
};
