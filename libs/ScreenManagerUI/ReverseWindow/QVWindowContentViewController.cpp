#include "QVWindowContentViewController.h"

#include <CorvexFoundation/QVGeometry.h>
#include <CorvexFoundation/QVLog.h>
#include <Platform/Kit/WidgetHostView.h>

QVWindowContentViewController::QVWindowContentViewController(std::shared_ptr<Platform::Kit::Window> windowController)
    : windowController_(std::move(windowController)) {
    QVLogAssertText(windowController_ != nullptr, "win", "window is nil");
    if (!windowController_) return;
    QWidget* contents = windowController_->widget();
    title_ = windowController_->title();
    contents->hide();
    contents->adjustSize();
    view_ = std::make_shared<Platform::Kit::WidgetHostView>(contents);
    QVLogInfo("contentView: %@ (frame: %@)", contents->objectName().toStdString(), QVStringFromRect(view_->frame()));
}

QVWindowContentViewController::~QVWindowContentViewController() {
    QVComponentLog("UI", "`%@`", title_);
    // The contents leave the reverse window first, then their window closes and goes with them.
    if (view_) view_->removeFromSuperview();
    view_.reset();
    if (windowController_) windowController_->close();
    windowController_.reset();
}
