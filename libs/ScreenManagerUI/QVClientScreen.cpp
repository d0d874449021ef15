#include "QVClientScreen.h"

#include <Platform/Display/Screen.h>

std::shared_ptr<QVClientScreen> QVClientScreen::mainScreen() {
    auto clientScreen = std::make_shared<QVClientScreen>();
    clientScreen->setSourceScreen(Platform::Screen::mainScreen());
    return clientScreen;
}

Platform::Size QVClientScreen::size() const {
    return sourceScreen_ ? sourceScreen_->frame().size : Platform::Size{};
}

double QVClientScreen::scale() const {
    return sourceScreen_ ? sourceScreen_->backingScaleFactor() : 0;
}
