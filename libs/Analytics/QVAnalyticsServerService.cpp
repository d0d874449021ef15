#include "QVAnalyticsServerService.h"

#include <CorvexFoundation/QVLog.h>
#include <CorvexKit/QVWriteData.h>
#include <Platform/Base/RunLoop.h>

namespace Plist = Platform::Plist;

std::shared_ptr<QVAnalyticsServerService> QVAnalyticsServerService::serviceWithChannel(
    std::shared_ptr<QVChannel> channel) {
    return serverServiceWithChannel<QVAnalyticsServerService>(std::move(channel));
}

QVAnalyticsServerService::~QVAnalyticsServerService() {
    std::lock_guard guard(lock_);
    if (timer_) timer_->invalidate();
}

void QVAnalyticsServerService::trackEventAttributesOnceIdentifier(
    const std::string& name, const std::optional<Plist::Dictionary>& attributes,
    const std::optional<std::string>& onceIdentifier) {
    if (!allowedToSend()) return;
    if (!channelConnected()) {
        QVLogInfo("(Not Connected) dropping event: %@", name);
        return;
    }
    Plist::Array event{Plist::Value(name)};
    if (attributes) event.emplace_back(*attributes);
    {
        std::lock_guard guard(lock_);
        if (onceIdentifier && !onceKeys_.insert(name + *onceIdentifier).second) return;
        eventsToSend_.emplace_back(std::move(event));
    }
    startSendTimer();
}

void QVAnalyticsServerService::setDisabled(bool disabled) {
    QVAnalyticsService::setDisabled(disabled);
    if (disabled) reset();
    if (channelConnected()) sendFlag(disabled, QVAnalyticsMessageTypeDisabled);
}

void QVAnalyticsServerService::setDebugMode(bool debugMode) {
    QVAnalyticsService::setDebugMode(debugMode);
    if (channelConnected()) sendFlag(debugMode, QVAnalyticsMessageTypeDebugMode);
}

void QVAnalyticsServerService::didConnect() {
    reset();
    setDebugMode(isDebugMode());
    setDisabled(isDisabled());
}

bool QVAnalyticsServerService::sendTimerRunning() const {
    std::lock_guard guard(lock_);
    return sendTimerRunning_;
}

void QVAnalyticsServerService::reset() {
    std::lock_guard guard(lock_);
    eventsToSend_.clear();
    onceKeys_.clear();
}

void QVAnalyticsServerService::startSendTimer() {
    {
        std::lock_guard guard(lock_);
        if (sendTimerRunning_) return;
        sendTimerRunning_ = true;
    }
    std::weak_ptr<QVAnalyticsServerService> weak =
        std::static_pointer_cast<QVAnalyticsServerService>(shared_from_this());
    Platform::RunLoop::main().post([weak] {
        auto self = weak.lock();
        if (!self) return;
        auto timer = Platform::RunLoop::main().scheduleTimer(kBatchInterval, false, [weak](Platform::Timer&) {
            if (auto service = weak.lock()) service->send();
        });
        std::lock_guard guard(self->lock_);
        self->timer_ = std::move(timer);
    });
}

void QVAnalyticsServerService::send() {
    std::vector<Plist::Value> batch;
    const bool sending = allowedToSend() && channelConnected();
    {
        std::lock_guard guard(lock_);
        sendTimerRunning_ = false;
        timer_.reset();
        // Otherwise the queue waits for the next connect, which discards it.
        if (!sending) return;
        batch.swap(eventsToSend_);
    }
    QVLogAssertText(!batch.empty(), "localEventsToSend.count", "localEventsToSend.count is zero");
    streamSendMessageTypeError(QVWriteData::writeDataWithPropertyList(Plist::Value(Plist::Array(std::move(batch)))),
                               QVAnalyticsMessageTypeEvents);
}

void QVAnalyticsServerService::sendFlag(bool flag, uint8_t type) {
    streamSendMessageTypeError(QVWriteData::writeDataWithPropertyList(Plist::Value(flag)), type);
}
