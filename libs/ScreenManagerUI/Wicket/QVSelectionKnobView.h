#pragma once
// A resize knob of the selection frame: a 24 × 24-point hit area with a 10-point white square
// in its middle, its own cursor, and its presses passed to the delegate unless this process
// posted them. Owned by the selection view, its delegate. Main thread.
#include <Platform/Kit/View.h>

#include <memory>

class QVSelectionKnobView;

class QVSelectionKnobViewDelegate {
public:
    virtual ~QVSelectionKnobViewDelegate() = default;
    virtual void selectionKnobViewMouseDown(QVSelectionKnobView&, const Platform::Kit::MouseEvent&) {}
    virtual void selectionKnobViewMouseDragged(QVSelectionKnobView&, const Platform::Kit::MouseEvent&) {}
    virtual void selectionKnobViewMouseUp(QVSelectionKnobView&, const Platform::Kit::MouseEvent&) {}
};

class QVSelectionKnobView final : public Platform::Kit::View {
public:
    QVSelectionKnobView();

    // Not owned: the delegate owns the knob.
    void setDelegate(QVSelectionKnobViewDelegate* delegate) { delegate_ = delegate; }
    std::shared_ptr<Platform::Kit::Cursor> cursor() const override { return cursor_; }
    void setCursor(std::shared_ptr<Platform::Kit::Cursor> cursor) { cursor_ = std::move(cursor); }

    bool acceptsFirstMouse() const override { return true; }
    void mouseDown(const Platform::Kit::MouseEvent& event) override;
    void mouseDragged(const Platform::Kit::MouseEvent& event) override;
    void mouseUp(const Platform::Kit::MouseEvent& event) override;

private:
    QVSelectionKnobViewDelegate* delegate_ = nullptr;
    std::shared_ptr<Platform::Kit::Cursor> cursor_;
};
