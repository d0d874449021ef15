#include "QVSelectionUnit.h"

#include <CorvexFoundation/QVGeometry.h>
#include <ScreenManagerUI/QVScreenManager.h>

#include <cmath>

namespace {

bool finiteRect(Platform::Rect r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height);
}

}  // namespace

std::vector<uint8_t> QVSelectionUnit::compatibleEventTypes() const {
    std::vector<uint8_t> types;
    for (uint8_t t = 27; t <= 41; ++t) types.push_back(t);
    return types;
}

std::optional<Platform::Point> QVSelectionUnit::localPoint(const QVEventStruct* event) {
    const QVEventPoint p = event->payload.point;
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
        log_.logError("Failed to render: %@", QVEventDescription(event));
        return std::nullopt;
    }
    return screenManager_->screenSelection()->localPointFromNormalizedPoint({p.x, p.y});
}

void QVSelectionUnit::replaceFrame(Platform::Rect frame) {
    if (!finiteRect(frame)) {
        log_.logError("Ignoring a selection frame that is not finite");
        return;
    }
    auto copy = screenManager_->screenSelection()->copyWithZone();
    copy->setFrame(frame);
    screenManager_->setScreenSelectionAnimate(std::move(copy), false);
}

void QVSelectionUnit::renderEvent(const QVEventStruct* event) {
    if (!event) return;
    const uint8_t type = event->header.type;
    // Cancels and intermediate steps change nothing.
    if (type == 27 || type == 30 || type == 32 || type == 34) return;
    if (type == 28) {
        infoLog_.logInfo("%@", QVEventDescription(event));
        return;
    }
    if (!screenManager_ || !screenManager_->screenSelection()) {
        log_.logError("No screen selection to change: %@", QVEventDescription(event));
        return;
    }
    const auto selection = screenManager_->screenSelection();
    const Platform::Rect F = selection->frame();
    const Platform::Size C = selection->clientSize();
    switch (type) {
        case QVEventSelectionDidMove: {
            const QVEventPoint offset = event->payload.point;
            if (!std::isfinite(offset.x) || !std::isfinite(offset.y)) {
                log_.logError("Failed to render: %@", QVEventDescription(event));
                return;
            }
            const double x = F.origin.x + std::ceil(offset.x * F.size.width);
            const double y = F.origin.y - std::ceil(offset.y * F.size.height);
            replaceFrame(QVCeilRect(Platform::makeRect(x, y, F.size.width, F.size.height)));
            infoLog_.logInfo("moved offset: %@", QVEventPointDescription(&offset));
            return;
        }
        case QVEventSelectionWillPinchType: {
            const auto p = localPoint(event);
            if (!p) return;
            startAncorPoint_ = *p;
            infoLog_.logInfo("_startAncorPoint: %@", QVStringFromPoint(startAncorPoint_));
            return;
        }
        case QVEventSelectionDidPinchType: {
            const float scale = event->info.scale;
            if (!std::isfinite(scale) || !(scale > 0)) {
                log_.logError("Ignoring a pinch scale that is not finite and positive: %@", QVEventDescription(event));
                return;
            }
            const auto p = localPoint(event);
            if (!p) return;
            const double s = 1.0 / static_cast<double>(scale);
            const Platform::Point A = startAncorPoint_;
            // Scaled by 1/scale about the final finger point, which is brought back onto the anchor.
            const Platform::Rect R = Platform::makeRect(A.x + s * (F.origin.x - p->x), A.y + s * (F.origin.y - p->y),
                                                        s * F.size.width, s * F.size.height);
            const double width = std::round(R.size.width);
            const double height = std::round(R.size.width * C.height / C.width);
            const Platform::Point M{R.origin.x + R.size.width / 2, R.origin.y + R.size.height / 2};
            replaceFrame(Platform::makeRect(std::round(M.x - width / 2), std::round(M.y - height / 2), width, height));
            return;
        }
        case QVEventSelectionFullscreen:
            screenManager_->setScreenSelectionAnimate(
                QVScreenSelection::fullscreenSelectionForClientSizeScreen(C, selection->screen()), false);
            return;
        case QVEventSelectionZoom100: {
            const auto p = localPoint(event);
            if (!p) return;
            replaceFrame(Platform::makeRect(std::ceil(p->x - C.width * 0.5), std::ceil(p->y - C.height * 0.5), C.width,
                                            C.height));
            return;
        }
        case QVEventSelectionZoomIn: {
            const auto p = localPoint(event);
            if (!p) return;
            zoomSelectionToSizeSourceFrameCenterPoint(C, F, *p);
            infoLog_.logInfo("QVEventSelectionZoomInType");
            return;
        }
        case QVEventSelectionZoomOut: {
            infoLog_.logInfo("QVEventSelectionZoomOutType");
            const auto p = localPoint(event);
            if (!p) return;
            zoomSelectionToSizeSourceFrameCenterPoint({2 * F.size.width, 2 * F.size.height}, F, *p);
            return;
        }
        case 39:
            infoLog_.logInfo("QVEvent Enter MoveAndZoom");
            scaleSelectionWithFactor(kMoveAndZoomFactor);
            return;
        case 40:
            scaleSelectionWithFactor(1.0 / kMoveAndZoomFactor);
            infoLog_.logInfo("QVEvent Exit MoveAndZoom");
            return;
        case 41:
            moveAndZoom100WithFactor(kMoveAndZoomFactor);
            infoLog_.logInfo("MoveAndZoom: 100%%");
            return;
        default: log_.logError("We should not get here ever event->header.type: %d", type);
    }
}

void QVSelectionUnit::zoomSelectionToSizeSourceFrameCenterPoint(Platform::Size size, Platform::Rect sourceFrame,
                                                                Platform::Point centerPoint) {
    if (!screenManager_ || !screenManager_->screenSelection()) return;
    const double rx = (centerPoint.x - sourceFrame.origin.x) / sourceFrame.size.width;
    const double ry = (centerPoint.y - sourceFrame.origin.y) / sourceFrame.size.height;
    replaceFrame(Platform::makeRect(std::round(centerPoint.x - size.width * rx),
                                    std::round(centerPoint.y - size.height * ry), std::round(size.width),
                                    std::round(size.height)));
}

void QVSelectionUnit::resizeKeepingCentre(double newWidth) {
    const auto selection = screenManager_->screenSelection();
    const Platform::Rect F = selection->frame();
    const Platform::Size C = selection->clientSize();
    const double newHeight = C.height / C.width * newWidth;
    const Platform::Point origin =
        QVCeilPoint({F.origin.x + F.size.width / 2 - newWidth * 0.5, F.origin.y + F.size.height / 2 - newHeight * 0.5});
    replaceFrame(Platform::makeRect(origin.x, origin.y, newWidth, newHeight));
}

void QVSelectionUnit::scaleSelectionWithFactor(double factor) {
    resizeKeepingCentre(screenManager_->screenSelection()->frame().size.width / factor);
}

void QVSelectionUnit::moveAndZoom100WithFactor(double factor) {
    resizeKeepingCentre(screenManager_->screenSelection()->clientSize().width / factor);
}
