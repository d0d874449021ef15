#pragma once
// A view that shows a Qt widget (an application window's contents) inside an overlay window:
// the widget becomes a child of the overlay's widget, placed at the view's frame. It is not
// owned here: its owner keeps it and must outlive its hosting, or take it back first (removing
// the view, or destroying it, gives the widget back as a hidden top-level). Main thread.
#include <Platform/Kit/View.h>

#include <QPointer>
#include <QWidget>

namespace Platform::Kit {

class WidgetHostView final : public View {
public:
    explicit WidgetHostView(QWidget* widget);
    ~WidgetHostView() override;

    QWidget* hostedWidget() const { return widget_; }
    void setFrame(const Rect& frame) override;
    void viewDidMoveToWindow() override;
    void viewWillDraw() override { place(); }
    // Puts the widget where the view is now (after its window or an ancestor moved).
    void place();

private:
    void release();
    QPointer<QWidget> widget_;
};

}  // namespace Platform::Kit
