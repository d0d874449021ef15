#include "QVRateControlConfig.h"

#include <CorvexFoundation/QVLog.h>

QVUsbQuickstartConfig::QVUsbQuickstartConfig(const QVRateControlConfigValues& values)
    : values_(values), additiveIncrease_(values.additiveIncrease) {
    QVLogInfo("USB Quickstart Go!");
}

QVRateControlDecision QVUsbQuickstartConfig::overriddenDecisionForDecision(QVRateControlDecision decision) {
    if (quickstartFinished_) return decision;
    switch (decision) {
    case QVRateControlDecisionIncrease:
    case QVRateControlDecisionHold:
        additiveIncrease_ *= kQuickstartGrowth;
        return QVRateControlDecisionIncrease;
    case QVRateControlDecisionDecrease:
        if (++quickstartDecreaseCount_ >= kQuickstartDecreaseLimit) {
            QVLogInfo("USB Quickstart reached decrease limit. Shutting down...");
            setQuickstartFinished(true);
        }
        return QVRateControlDecisionDecrease;
    }
    return decision;
}

void QVUsbQuickstartConfig::maxThroughputReached() {
    if (quickstartFinished_) return;
    QVLogInfo("Throughput maximum reached. Turning off USB Quickstart.");
    setQuickstartFinished(true);
}

void QVUsbQuickstartConfig::setQuickstartFinished(bool finished) {
    quickstartFinished_ = finished;
    if (finished) additiveIncrease_ = values_.additiveIncrease;
}
