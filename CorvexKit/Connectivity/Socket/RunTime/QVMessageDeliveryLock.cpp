#include "QVMessageDeliveryLock.h"

#include <Platform/Base/Hot.h>

QV_HOT QVMessageDeliveryLock& QVMessageDeliveryLock::sharedLock() {
    // Never destroyed: receive threads of lanes released during exit may still take it.
    static QVMessageDeliveryLock* shared = new QVMessageDeliveryLock();
    return *shared;
}
