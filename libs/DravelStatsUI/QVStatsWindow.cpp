#include "QVStatsWindow.h"

#include <CorvexFoundation/QVLog.h>

QVStatsWindow::QVStatsWindow(Platform::Rect contentRect, uint64_t, uint64_t, bool) : contentRect_(contentRect) {}

QVStatsWindow::~QVStatsWindow() {
    QVLog(3, "");
}

void QVStatsWindow::close() {
    if (!visible_) return;
    if (willClose_) willClose_();
    visible_ = false;
}
