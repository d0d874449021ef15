#include "QVWicketEventRenderUnit.h"

#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>

void QVWicketEventRenderUnit::renderEvent(const QVEventStruct* /*event*/) {
    if (!screenSelection()) log_.logError("_screenSelection is nil");
}

void QVWicketEventRenderUnit::sleepBetweenEventPost() {
    sleepBetweenEventPost(sleepBetweenEventPostTimeInterval());
}

void QVWicketEventRenderUnit::sleepBetweenEventPost(double seconds) {
    Platform::RunLoop::current().runFor(Platform::secondsDuration(seconds));
}
