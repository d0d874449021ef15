#include "QVReverseWindowAnimations.h"

#include <cmath>

namespace {

// Placeholders without a screen are never touched.
template <class F>
void forPlaceholdersWithScreen(const QVWeakPlaceholders& placeholders, F f) {
    for (const auto& weak : placeholders)
        if (const auto placeholder = weak.lock(); placeholder && placeholder->screen()) f(*placeholder);
}

}  // namespace

// MARK: Into the reverse window

QVWicketIntoReverseWindowAnimation::QVWicketIntoReverseWindowAnimation() {
    setDuration(0.33);
}

void QVWicketIntoReverseWindowAnimation::startAnimation() {
    const auto wicket = wicket_.lock();
    const auto reverse = reverse_.lock();
    if (wicket && reverse) {
        reverse->window().setFrame(wicket->toolbarFrame(), true);
        reverse->placeRootView();
        reverse->window().setAlphaValue(0.0);
        reverse->window().orderFront();
    }
    if (QVSelectionView* view = wicket ? wicket->selectionView() : nullptr) {
        src_ = view->selectionFrame();
        const auto& toolbar = view->toolbarViewController().view();
        dst_ = toolbar ? toolbar->convertRectToWindow(toolbar->bounds()) : Platform::Rect{};
    }
    setDuration(0.33);
    QVAnimation::startAnimation();
}

void QVWicketIntoReverseWindowAnimation::setCurrentProgress(double p) {
    const double q = 1 - p;
    if (const auto reverse = reverse_.lock()) reverse->window().setAlphaValue(1.0);
    if (const auto wicket = wicket_.lock()) {
        wicket->window()->setAlphaValue(q);
        const double h = std::ceil(p * dst_.size.height + q * src_.size.height);
        wicket->setDisplaySelectionFrame(
            {{src_.origin.x, src_.origin.y + src_.size.height - h}, {src_.size.width, h}});
    }
    forPlaceholdersWithScreen(placeholders_, [q](QVWicketPlaceholder& placeholder) { placeholder.window()->setAlphaValue(q); });
    QVAnimation::setCurrentProgress(p);
}

void QVWicketIntoReverseWindowAnimation::theEnd() {
    if (const auto wicket = wicket_.lock()) {
        wicket->close();
        wicket->setDisplaySelectionFrame(src_);
        wicket->window()->setAlphaValue(1.0);
    }
    if (const auto reverse = reverse_.lock()) reverse->window().makeKeyAndOrderFront();
    forPlaceholdersWithScreen(placeholders_, [](QVWicketPlaceholder& placeholder) {
        placeholder.close();
        placeholder.window()->setAlphaValue(1.0);
    });
    QVAnimation::theEnd();
}

// MARK: Expanding

QVReverseWindowExpandAnimation::QVReverseWindowExpandAnimation() {
    setDuration(0.25);
}

void QVReverseWindowExpandAnimation::startAnimation() {
    if (const auto reverse = reverse_.lock()) src_ = reverse->window().frame();
    const double width = contentSize_.width;
    const double height = contentSize_.height + QVReverseWindowController::titleBarHeight;
    dst_ = {{std::ceil(src_.origin.x + src_.size.width * 0.5 - contentSize_.width * 0.5),
             src_.origin.y + src_.size.height - height},
            {width, height}};
    setDuration(0.25);
    QVAnimation::startAnimation();
}

void QVReverseWindowExpandAnimation::setCurrentProgress(double p) {
    QVAnimation::setCurrentProgress(p);
    const auto reverse = reverse_.lock();
    if (!reverse) return;
    reverse->window().setFrame(QVInterpolateRect(src_, dst_, p), false);
    reverse->placeRootView();
}

// MARK: Minimising

QVReverseWindowMinimizeAnimation::QVReverseWindowMinimizeAnimation() {
    setDuration(0.25);
}

void QVReverseWindowMinimizeAnimation::startAnimation() {
    if (const auto reverse = reverse_.lock()) src_ = reverse->window().frame();
    setDuration(0.25);
    QVAnimation::startAnimation();
}

void QVReverseWindowMinimizeAnimation::setCurrentProgress(double p) {
    QVAnimation::setCurrentProgress(p);
    if (const auto reverse = reverse_.lock()) {
        reverse->window().setFrame(QVInterpolateRect(src_, destination_, p), true);
        reverse->placeRootView();
    }
}

// MARK: Back into the frame

QVReverseWindowInWicketAnimation::QVReverseWindowInWicketAnimation() {
    setDuration(0.25);
}

void QVReverseWindowInWicketAnimation::startAnimation() {
    if (const auto reverse = reverse_.lock()) src_ = reverse->window().frame();
    if (const auto wicket = wicket_.lock()) {
        dst_ = wicket->toolbarFrame();
        wicket->window()->setAlphaValue(0.0);
        wicket->window()->orderFront();
    }
    forPlaceholdersWithScreen(placeholders_, [](QVWicketPlaceholder& placeholder) {
        placeholder.window()->setAlphaValue(0.0);
        placeholder.window()->orderFront();
    });
    setDuration(0.25);
    QVAnimation::startAnimation();
}

void QVReverseWindowInWicketAnimation::setCurrentProgress(double p) {
    if (const auto wicket = wicket_.lock()) wicket->window()->setAlphaValue(p);
    if (const auto reverse = reverse_.lock()) reverse->window().setAlphaValue(1 - p);
    forPlaceholdersWithScreen(placeholders_, [p](QVWicketPlaceholder& placeholder) { placeholder.window()->setAlphaValue(p); });
    QVAnimation::setCurrentProgress(p);
}

void QVReverseWindowInWicketAnimation::theEnd() {
    if (const auto wicket = wicket_.lock()) wicket->window()->makeKeyAndOrderFront();
    if (const auto reverse = reverse_.lock()) reverse->close();
    QVAnimation::theEnd();
}
