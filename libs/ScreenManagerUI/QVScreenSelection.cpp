#include "QVScreenSelection.h"

#include "NSScreen+Extra.h"

#include <CorvexFoundation/QVGeometry.h>
#include <CorvexFoundation/QVLog.h>
#include <Platform/Display/Screen.h>

#include <cmath>
#include <cstdlib>

using Platform::Point;
using Platform::Rect;
using Platform::Size;

namespace {

// Written so that NaN fails.
bool isFinitePositive(double value) {
    return value > 0 && std::isfinite(value);
}

bool isEmptyCache(const Rect& cache) {
    return cache.size == Size{};
}

Rect frameOfScreen(const QVScreenSelection::ScreenRef& screen) {
    return screen ? screen->frame() : Rect{};
}

}  // namespace

std::shared_ptr<QVScreenSelection> QVScreenSelection::defaultSelection() {
    return defaultSelectionForClientSize({1024, 768});
}

std::shared_ptr<QVScreenSelection> QVScreenSelection::defaultSelectionForClientSize(Size clientSize) {
    return defaultSelectionForClientSizeScreen(clientSize, Platform::Screen::mainScreen());
}

std::shared_ptr<QVScreenSelection> QVScreenSelection::defaultSelectionForClientSizeScreen(Size clientSize,
                                                                                         const ScreenRef& screen) {
    const double cw = clientSize.width;
    const double ch = clientSize.height;
    if (!(cw >= 10 && ch >= 10 && std::isfinite(cw) && std::isfinite(ch))) {
        QVLogError("clientSize is invalid");
        return nullptr;
    }
    const Size S = frameOfScreen(screen).size;
    if (cw > S.width || ch > S.height) return fullscreenSelectionForClientSizeScreen(clientSize, screen);
    if (cw * ch * 1.75 > S.width * S.height) return fullscreenSelectionForClientSizeScreen(clientSize, screen);
    return zoom100SelectionForClientSizeScreen(clientSize, screen);
}

std::shared_ptr<QVScreenSelection> QVScreenSelection::fullscreenSelectionForClientSizeScreen(Size clientSize,
                                                                                            const ScreenRef& screen) {
    auto selection = std::make_shared<QVScreenSelection>();
    selection->setScreen(screen);
    selection->setClientSize(clientSize);
    selection->setFrame(fullscreenRectForClientSizeScreen(clientSize, screen));
    return selection;
}

Rect QVScreenSelection::fullscreenRectForClientSizeScreen(Size clientSize, const ScreenRef& screen) {
    const Size S = frameOfScreen(screen).size;
    if (!isFinitePositive(clientSize.width) || !isFinitePositive(clientSize.height))
        return Platform::makeRect(0, 0, std::round(S.width), std::round(S.height));
    const double H = std::ceil(clientSize.height / clientSize.width * S.width);
    return Platform::makeRect(0, std::round((S.height - H) / 2), std::round(S.width), H);
}

std::shared_ptr<QVScreenSelection> QVScreenSelection::zoom100SelectionForClientSizeScreen(Size clientSize,
                                                                                          const ScreenRef& screen) {
    auto selection = std::make_shared<QVScreenSelection>();
    selection->setScreen(screen);
    const Size S = frameOfScreen(screen).size;
    const Point origin = QVCeilPoint({S.width / 2 - clientSize.width / 2, S.height / 2 - clientSize.height / 2});
    selection->setFrame({origin, clientSize});
    selection->setClientSize(clientSize);
    return selection;
}

std::shared_ptr<QVScreenSelection> QVScreenSelection::screenSelectionCenteredOnScreenSelectionWithUpdatedClientSize(
    const QVScreenSelection& old, Size clientSize) {
    const double nw = clientSize.width;
    const double nh = clientSize.height;
    if (!isFinitePositive(nw) || !isFinitePositive(nh)) {
        QVLogError("clientSize is invalid");
        return old.copyWithZone();
    }
    const Rect O = old.frame();
    const double ocw = old.clientSize().width;
    const double z = isFinitePositive(O.size.width) && isFinitePositive(ocw) ? O.size.width / ocw : 1.0;
    const double W = std::round(z * nw);
    const double H = std::ceil(nh / nw * W);
    const Point mid = QVCentroidFromRect(O);
    auto selection = std::make_shared<QVScreenSelection>();
    selection->setScreen(old.screen());
    selection->setFrame(Platform::makeRect(std::ceil(mid.x - W / 2), std::ceil(mid.y - H / 2), W, H));
    selection->setClientSize(clientSize);
    return selection;
}

void QVScreenSelection::setScreen(ScreenRef screen) {
    screen_ = std::move(screen);
    originalScreenFrame_ = frameOfScreen(screen_);
    displayStreamFrameCache_ = {};
    displayEventFrameCache_ = {};
}

void QVScreenSelection::setFrame(Rect frame) {
    frame_ = frame;
    displayStreamFrameCache_ = {};
    displayEventFrameCache_ = {};
}

void QVScreenSelection::setClientSize(Size clientSize) {
    QVLogAssert(clientSize.width > 0, "clientSize.width  == 0");
    QVLogAssert(clientSize.height > 0, "clientSize.height == 0");
    clientSize_ = clientSize;
}

Rect QVScreenSelection::screenFrame() const {
    return frameOfScreen(screen_);
}

Rect QVScreenSelection::displayStreamFrame() const {
    if (isEmptyCache(displayStreamFrameCache_)) {
        const Rect& F = frame_;
        displayStreamFrameCache_ = Platform::makeRect(F.origin.x, screenFrame().size.height - (F.origin.y + F.size.height),
                                                      F.size.width, F.size.height);
    }
    return displayStreamFrameCache_;
}

Rect QVScreenSelection::displayEventFrame() const {
    if (isEmptyCache(displayEventFrameCache_)) {
        const Point screenOrigin = QVFlipRectCocoaToQuartz(screenFrame()).origin;
        Rect E = displayStreamFrame();
        E.origin = QVAddPoints(E.origin, screenOrigin);
        displayEventFrameCache_ = E;
    }
    return displayEventFrameCache_;
}

Point QVScreenSelection::displayEventPointFromNormalizedPoint(Point n) const {
    QVLogAssertText(clientSize_.width > 0, "_clientSize.width > 0", "_clientSize.width == 0");
    QVLogAssertText(clientSize_.height > 0, "_clientSize.height > 0", "_clientSize.height == 0");
    const Rect E = displayEventFrame();
    const double cw = clientSize_.width;
    const double ch = clientSize_.height;
    const double Ew = E.size.width;
    const double Eh = E.size.height;
    // Without a usable aspect ratio on both sides the point maps unstretched, and so does a
    // stretch that overflows, so a finite point stays finite.
    if (isFinitePositive(cw) && isFinitePositive(ch) && isFinitePositive(Ew) && isFinitePositive(Eh)) {
        Point stretched = n;
        if (cw / Ew > ch / Eh)
            stretched.x = n.x * cw / (ch * Ew / Eh);
        else
            stretched.y = n.y * ch / (cw * Eh / Ew);
        if (std::isfinite(stretched.x) && std::isfinite(stretched.y)) n = stretched;
    }
    return QVPointFromNomalizedPoint(n, E);
}

Point QVScreenSelection::localPointFromNormalizedPoint(Point n) const {
    const Point c = QVCentroidFromRect(frame_);
    return {c.x + n.x * frame_.size.width / 2, c.y + n.y * frame_.size.height / 2};
}

std::shared_ptr<QVScreenSelection> QVScreenSelection::safeScreenSelection() const {
    const Rect F = frame_;
    const double x = F.origin.x, y = F.origin.y, w = F.size.width, h = F.size.height;
    const double cw = clientSize_.width, ch = clientSize_.height;
    const Size S = screenFrame().size;
    const Point c = QVCentroidFromRect(F);

    Rect result = F;
    if (std::abs(w - cw) < 4 && std::abs(h - ch) < 4) {
        result.size = clientSize_;
        result.origin = QVCeilPoint({c.x - cw / 2, c.y - ch / 2});
    }
    // A frame without a usable aspect ratio takes the client's, else a square.
    double a = h / w;
    if (!isFinitePositive(a)) a = isFinitePositive(cw) && isFinitePositive(ch) ? ch / cw : 1.0;

    if (w < 32) {
        result.size = {32, 32 * a};
        result.origin = QVCeilPoint({c.x - 16, c.y - 16 * a});
    } else {
        if (x > S.width - 16)
            result.origin.x = S.width - 16;
        else if (x + w < 16)
            result.origin.x = 16 - w;
        if (y > S.height - 16)
            result.origin.y = S.height - 16;
        else if (y + h < 16)
            result.origin.y = 16 - h;
    }
    if (w > 2 * S.width) {
        result.size = {2 * S.width, 2 * S.width * a};
        result.origin = QVCeilPoint({S.width / 2 - S.width, S.height / 2 - S.width * a});
    }

    auto selection = std::make_shared<QVScreenSelection>();
    selection->setScreen(screen_);
    selection->setClientSize(clientSize_);
    selection->setFrame(result);
    return selection;
}

bool QVScreenSelection::isEqual(const QVScreenSelection& other) const {
    return screen_ && screen_ == other.screen_ && clientSize_ == other.clientSize_ && frame_ == other.frame_;
}

std::shared_ptr<QVScreenSelection> QVScreenSelection::copyWithZone() const {
    auto copy = std::make_shared<QVScreenSelection>();
    copy->setFrame(frame_);
    copy->setScreen(screen_);
    copy->clientSize_ = clientSize_;
    return copy;
}

std::string QVScreenSelection::description() const {
    return QVStringWithFormat("<%@:%p screen:%@ frame:%@ clientSize:%@>", "QVScreenSelection", static_cast<const void*>(this),
                              QVStringFromRect(screenFrame()), QVStringFromRect(frame_), QVStringFromSize(clientSize_));
}
