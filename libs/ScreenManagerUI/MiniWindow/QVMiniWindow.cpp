#include "QVMiniWindow.h"

QVMiniWindow::QVMiniWindow(const Platform::Rect& contentRect) : QVMovableByBackgroundWindow(contentRect) {
    setLevel(Platform::Kit::StatusWindowLevel);
    setCollectionBehavior(Platform::Kit::CollectionBehaviorAllSpacesStationary);
    window().setCanHide(false);
    setCanBecomeKeyWindow(true);
    setTitle("Mini Window");
}
