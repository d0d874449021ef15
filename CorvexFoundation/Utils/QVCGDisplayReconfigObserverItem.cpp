#include "QVCGDisplayReconfigObserverItem.h"

#include "QVFormat.h"

QVCGDisplayReconfigObserverItem::QVCGDisplayReconfigObserverItem(
    const std::shared_ptr<QVCGDisplayReconfigObserver>& watcher, uint32_t expectedFlags, bool nexelOnly, bool oneShot)
    : key_(QVStringWithFormat("%p", static_cast<const void*>(watcher.get()))),
      watcher_(watcher),
      expectedFlags_(expectedFlags),
      nexelOnly_(nexelOnly),
      oneShot_(oneShot) {}
