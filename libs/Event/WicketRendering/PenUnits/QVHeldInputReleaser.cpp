#include "QVHeldInputReleaser.h"

#include <Event/QVMacEventCenter.h>

std::shared_ptr<QVHeldInputReleaser> QVHeldInputReleaser::observe(QVEventService& service,
                                                                  std::weak_ptr<QVPenUnit> penUnit) {
    auto releaser = std::make_shared<QVHeldInputReleaser>(std::move(penUnit));
    service.addObserverForIncomingEventType(releaser, QVEventEndSentinel);
    return releaser;
}

void QVHeldInputReleaser::eventServiceDidDisconnect(QVEventService& /*service*/) {
    // The stroke first: its up goes out while the poster still knows the button is down.
    if (const auto pen = penUnit_.lock()) pen->endOpenStroke();
    QVMacEventCenter::sharedCenter().releaseHeldInput();
}
