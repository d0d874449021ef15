#include "QVWicketPlaceholder.h"

#include <CorvexFoundation/QVFormat.h>
#include <CorvexFoundation/QVLog.h>
#include <L10n/QVLocalizedString.h>
#include <Platform/Display/Screen.h>
#include <ServerBoardingUI_v2/QVAppearanceMac.h>

#include <cmath>
#include <cstdint>

using Platform::makeRect;

namespace {
int32_t gPlaceholderCounter = 0;
constexpr double kMessageWidth = 420;
constexpr double kMessageHeight = 110;
}  // namespace

QVWicketPlaceholderWindow::QVWicketPlaceholderWindow(const Platform::Rect& contentRect) : OverlayWindow(contentRect) {
    setBackgroundColor(QVAppearanceMac::defaultGrayColor().withAlpha(0.7));
    setLevel(Platform::Kit::SelectionWindowLevel);
    setCollectionBehavior(Platform::Kit::CollectionBehaviorAllSpacesStationary);
    window().setCanHide(false);
    setCanBecomeKeyWindow(false);
}

QVWicketPlaceholder::QVWicketPlaceholder()
    : window_(std::make_unique<QVWicketPlaceholderWindow>(makeRect(0, 0, 800, 600))) {
    auto content = std::make_shared<Platform::Kit::View>();
    window_->setContentView(content);
    message_ = std::make_shared<Platform::Kit::View>(makeRect(0, 0, kMessageWidth, kMessageHeight));
    const auto dark = QVAppearanceMac::defaultDarkGrayColor();
    message_->layer().setBackgroundColor(dark.withAlpha(0.9));
    message_->layer().setCornerRadius(5);
    message_->layer().setBorderColor(dark);
    auto label = std::make_shared<Platform::Kit::Label>(makeRect(10, 60, kMessageWidth - 20, 30));
    label->setText(QVLocalizedString("wicketPlaceholder/message"));
    label->setColor(Platform::Kit::Color::white(1));
    label->setPointSize(14);
    message_->addSubview(label);
    button_ = std::make_shared<Platform::Kit::Button>(makeRect((kMessageWidth - 180) / 2, 18, 180, 28));
    button_->setTitle(QVLocalizedString("wicketPlaceholder/select"));
    button_->layer().setBackgroundColor(Platform::Kit::Color::white(1, 0.9));
    button_->layer().setCornerRadius(4);
    button_->setAction([this](Platform::Kit::Button& b) { selectDisplayAction(&b); });
    message_->addSubview(button_);
    content->addSubview(message_);
    window_->setTitle(QVStringWithFormat("Placeholder %d", gPlaceholderCounter++));
    layoutMessage();
}

QVWicketPlaceholder::~QVWicketPlaceholder() {
    if (messageTrackingRectTag_ > 0) window_->contentView()->removeTrackingRect(messageTrackingRectTag_);
}

void QVWicketPlaceholder::layoutMessage() {
    // One device pixel of border on the placeholder's screen.
    const double scale = screen_ && screen_->backingScaleFactor() > 0 ? screen_->backingScaleFactor() : 1;
    message_->layer().setBorderWidth(1 / scale);
    const Platform::Rect b = window_->contentView()->bounds();
    message_->setFrame(makeRect(std::round((b.size.width - kMessageWidth) / 2), std::round((b.size.height - kMessageHeight) / 2),
                                kMessageWidth, kMessageHeight));
}

void QVWicketPlaceholder::showWindow() {
    window_->setFrame(screen_ ? screen_->frame() : Platform::Rect{}, false);
    layoutMessage();
    window_->orderFront();
    Platform::Kit::View* content = window_->contentView();
    if (messageTrackingRectTag_ > 0) {
        content->removeTrackingRect(messageTrackingRectTag_);
        mouseExited(Platform::Kit::MouseEvent{});
    }
    messageTrackingRectTag_ = content->addTrackingRect(message_->frame(), this);
    QVComponentLog("UI", "");
}

void QVWicketPlaceholder::selectDisplayAction(Platform::Kit::Button*) {
    QVComponentLog("UI", "");
    if (delegate_) delegate_->setSelectedScreen(screen_);
}

void QVWicketPlaceholder::mouseEntered(const Platform::Kit::MouseEvent&) {
    QVComponentLog("UI", "");
}

void QVWicketPlaceholder::mouseExited(const Platform::Kit::MouseEvent&) {
    ++exits_;
    QVComponentLog("UI", "");
}
