#pragma once
// A toolbar button that pops its menu up at once on mouse-down, (0, 28) points into the button,
// highlighted while the menu is open; it never sends an action of its own. The menu belongs to
// the application's menu tree. Main thread.
#include <Platform/Kit/Button.h>

#include <QPointer>

#include <QMenu>

class QVWicketMenuButton final : public Platform::Kit::Button {
public:
    explicit QVWicketMenuButton(const Platform::Rect& frame, const std::string& title);

    QMenu* menu() const { return menu_; }
    void setMenu(QMenu* menu) { menu_ = menu; }

    void mouseDown(const Platform::Kit::MouseEvent& event) override;
    void mouseDragged(const Platform::Kit::MouseEvent&) override {}
    void mouseUp(const Platform::Kit::MouseEvent&) override {}

private:
    QPointer<QMenu> menu_;
};
