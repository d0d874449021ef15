#include "QVEventRenderUnit.h"

#include <CorvexFoundation/QVFormat.h>
#include <CorvexFoundation/QVLog.h>

std::vector<uint8_t> QVEventRenderUnit::compatibleEventTypes() const {
    return QVEventTypesBelow255();
}

void QVEventRenderUnit::renderEvent(const QVEventStruct* /*event*/) {
    QVLogAssertText(!disabled_, "!_disabled", "RenderUnit (%@) is disabled, we shouldnt get called", className());
}

std::string QVEventRenderUnit::description() const {
    return QVStringWithFormat("<%@:%p>", className(), static_cast<const void*>(this));
}
