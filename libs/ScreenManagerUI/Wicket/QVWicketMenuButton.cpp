#include "QVWicketMenuButton.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Kit/OverlayWindow.h>

#include <QMenu>
#include <QWidget>

QVWicketMenuButton::QVWicketMenuButton(const Platform::Rect& frame, const std::string& title) : Button(frame) {
    setTitle(title);
    QVComponentLog("UI", "self.title: %@", title);
}

void QVWicketMenuButton::mouseDown(const Platform::Kit::MouseEvent&) {
    if (!menu_) return;
    Platform::Kit::OverlayWindow* overlay = window();
    QWidget* widget = overlay ? overlay->widget() : nullptr;
    if (!widget) return;
    // 28 points below the button's top edge, at its left.
    const Platform::Rect inWindow = convertRectToWindow(Platform::makeRect(0, bounds().size.height - 28, 0, 0));
    const double scale = overlay->backingScaleFactor();
    const QPoint local(static_cast<int>(inWindow.origin.x * scale),
                       static_cast<int>((overlay->frame().size.height - inWindow.origin.y) * scale));
    setHighlighted(true);
    QObject::connect(menu_.data(), &QMenu::aboutToHide, widget, [this] { setHighlighted(false); },
                     Qt::SingleShotConnection);
    menu_->popup(widget->mapToGlobal(local));
}
