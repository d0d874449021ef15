#include "QVConnectivityTimekeeper.h"

#include <CorvexFoundation/QVLog.h>

#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>

#include <cmath>

const char QVConnectedTimeKey[] = "QVConnectivityConnectedTime";
const char QVIdleTimeKey[] = "QVConnectivityIdleTime";

QVConnectivityTimekeeper& QVConnectivityTimekeeper::sharedTimekeeper() {
    // Never destroyed: the pulse and receive threads may use it while the process exits.
    static QVConnectivityTimekeeper* shared = [] {
        auto* timekeeper = new QVConnectivityTimekeeper(Platform::UserDefaults::standard());
        Platform::RunLoop::main().post([timekeeper] { timekeeper->startTickTimer(); });
        return timekeeper;
    }();
    return *shared;
}

QVConnectivityTimekeeper::QVConnectivityTimekeeper(Platform::UserDefaults& defaults) : defaults_(defaults) {}

QVConnectivityTimekeeper::~QVConnectivityTimekeeper() {
    std::lock_guard<std::mutex> guard(lock_);
    if (tickTimer_) tickTimer_->invalidate();
}

double QVConnectivityTimekeeper::storedLocked(const char* key) const {
    return defaults_.doubleForKey(key);
}

double QVConnectivityTimekeeper::totalConnectedTime() const {
    std::lock_guard<std::mutex> guard(lock_);
    return storedLocked(QVConnectedTimeKey);
}

void QVConnectivityTimekeeper::setTotalConnectedTime(double minutes) {
    std::lock_guard<std::mutex> guard(lock_);
    defaults_.setObjectForKey(Platform::Plist::Value(minutes), QVConnectedTimeKey);
}

double QVConnectivityTimekeeper::totalIdleTime() const {
    std::lock_guard<std::mutex> guard(lock_);
    return storedLocked(QVIdleTimeKey);
}

void QVConnectivityTimekeeper::setTotalIdleTime(double minutes) {
    std::lock_guard<std::mutex> guard(lock_);
    defaults_.setObjectForKey(Platform::Plist::Value(minutes), QVIdleTimeKey);
}

double QVConnectivityTimekeeper::sessionConnectedTime() const {
    std::lock_guard<std::mutex> guard(lock_);
    return sessionConnectedTime_;
}

double QVConnectivityTimekeeper::sessionIdleTime() const {
    std::lock_guard<std::mutex> guard(lock_);
    return sessionIdleTime_;
}

double QVConnectivityTimekeeper::maxPlausibleConnectedTime() {
    return Platform::Clock::shared()->absoluteTime() / 60;
}

bool QVConnectivityTimekeeper::mergeReceivedConnectedTime(double minutes) {
    // A total the stored one would keep for good: only a plausible one is taken.
    if (!std::isfinite(minutes) || minutes < 0 || minutes > maxPlausibleConnectedTime()) return false;
    std::lock_guard<std::mutex> guard(lock_);
    if (!(minutes > storedLocked(QVConnectedTimeKey))) return false;
    defaults_.setObjectForKey(Platform::Plist::Value(minutes), QVConnectedTimeKey);
    return true;
}

void QVConnectivityTimekeeper::tick() {
    std::lock_guard<std::mutex> guard(lock_);
    const bool connected = isConnected();
    const char* key = connected ? QVConnectedTimeKey : QVIdleTimeKey;
    defaults_.setObjectForKey(Platform::Plist::Value(storedLocked(key) + 1), key);
    (connected ? sessionConnectedTime_ : sessionIdleTime_) += 1;
}

void QVConnectivityTimekeeper::startTickTimer() {
    const bool onMain = Platform::RunLoop::main().isCurrent();
    QVLogAssertText(onMain, "[NSThread isMainThread]", "expected on mainThread");
    if (!onMain) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (tickTimer_ && tickTimer_->isValid()) return;
    tickTimer_ = Platform::RunLoop::main().scheduleTimer(tickInterval, false,
                                                         [this](Platform::Timer& timer) { tickTimerCallback(timer); });
}

void QVConnectivityTimekeeper::tickTimerCallback(Platform::Timer& timer) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        QVLogInfo("TotalConnectedTime: %f - (TICK)", storedLocked(QVConnectedTimeKey));
        if (tickTimer_.get() == &timer) tickTimer_.reset();
    }
    startTickTimer();
    tick();
}
