#include "QVEventServiceObserver.h"

#include <CorvexFoundation/QVFormat.h>

const char* QVEventServiceSelectorName(QVEventServiceSelector selector) {
    switch (selector) {
    case QVEventServiceSelector::didReceiveEvent: return "eventService:didReceiveEvent:";
    case QVEventServiceSelector::willSendEvent: return "eventService:willSendEvent:";
    case QVEventServiceSelector::didDeliverEvent: return "eventService:didDeliverEvent:";
    }
    return "?";
}

std::string QVEventServiceObserver::description() const {
    return QVStringWithFormat("<%@:%p>", className(), static_cast<const void*>(this));
}
