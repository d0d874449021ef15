#include "QVWireServerInterface.h"

#include <CorvexKit/QVConnectivityIdentity.h>
#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVNetServerInterface.h>

#include <CorvexFoundation/QVLog.h>

#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>

#include <chrono>
#include <filesystem>
#include <string>

const char QVWireInterfaceName[] = "Wired";
const char QVApplicationDidBecomeActiveNotification[] = "NSApplicationDidBecomeActiveNotification";

std::shared_ptr<QVWireServerInterface> QVWireServerInterface::create() {
    return std::make_shared<QVWireServerInterface>(Passkey());
}

QVWireServerInterface::QVWireServerInterface(Passkey) { setName(QVWireInterfaceName); }

QVWireServerInterface::~QVWireServerInterface() {
    observations_.clear();
    if (pollingTimer_) pollingTimer_->invalidate();
    if (wireDeviceBrowser_) {
        wireDeviceBrowser_->setDelegate({});
        wireDeviceBrowser_->stop();
    }
}

bool QVWireServerInterface::onMainLoop() { return Platform::RunLoop::main().isCurrent(); }

void QVWireServerInterface::setEnabled(bool enabled) {
    if (isEnabled() == enabled) return;
    QVInterface::setEnabled(enabled);
    if (enabled) {
        start();
        backgroundActivity_ = true;
    } else {
        if (!backgroundActivity_) QVLogError("Assertion failure: expected _backgroundActivity");
        backgroundActivity_ = false;
        stop();
        wireDeviceBrowser_.reset();
        joinSessionThreads();
    }
}

void QVWireServerInterface::joinSessionThreads() {
    // The base cancelled every session; each thread ends at once, as a cancel shuts down every
    // socket it waits on, and has closed its descriptors when joined.
    std::vector<std::weak_ptr<QVWireServerSession>> made;
    made.swap(madeSessions_);
    for (const auto& weak : made) {
        if (auto session = weak.lock()) {
            session->cancel();
            session->joinBootstrapThread();
        }
    }
}

void QVWireServerInterface::setActiveSession(const std::shared_ptr<QVSession>& session) {
    QVInterface::setActiveSession(session);
    stop();
}

void QVWireServerInterface::noSessions() {
    QVInterface::noSessions();
    start();
}

void QVWireServerInterface::start() {
    // The browser, the timer and the observations belong to the main run loop.
    if (!isEnabled() || !onMainLoop()) return;
    throttledRestartDeviceBrowser();
    startPollingTimer();
    if (!observations_.empty()) return;
    auto& center = Platform::NotificationCenter::defaultCenter();
    std::weak_ptr<QVWireServerInterface> weak = std::static_pointer_cast<QVWireServerInterface>(shared_from_this());
    const auto observe = [&](const char* name, void (QVWireServerInterface::*handler)()) {
        observations_.push_back(center.addObserver(name, nullptr, [weak, handler](const Platform::Notification&) {
            if (auto self = weak.lock()) ((*self).*handler)();
        }));
    };
    observe(QVHostDidConnectNotification, &QVWireServerInterface::hostDidConnectNotification);
    observe(QVApplicationDidBecomeActiveNotification, &QVWireServerInterface::applicationDidBecomeActiveNotification);
    observe(QVNetServerAboutToConnectNotification, &QVWireServerInterface::netServerAboutToConnectNotification);
}

void QVWireServerInterface::stop() {
    if (!onMainLoop()) return;
    stopDeviceBrowser();
    stopPollingTimer();
    observations_.clear();
}

void QVWireServerInterface::throttledRestartDeviceBrowser() {
    if (!wireDeviceBrowser_) {
        startDeviceBrowser();
        return;
    }
    const auto now = Platform::Clock::shared()->now();
    if (startDeviceBrowserTime_ && now - *startDeviceBrowserTime_ >= Platform::secondsDuration(restartInterval)) {
        stopDeviceBrowser();
        startDeviceBrowser();
    }
}

void QVWireServerInterface::startDeviceBrowser() {
    if (wireDeviceBrowser_) QVLogError("Assertion failure: _wireDeviceBrowser not nil");
    wireDeviceBrowser_ = QVWireDeviceBrowser::create();
    wireDeviceBrowser_->setDelegate(std::static_pointer_cast<QVWireServerInterface>(shared_from_this()));
    wireDeviceBrowser_->searchForDevicesWithTimeout(searchTimeout);
    startDeviceBrowserTime_ = Platform::Clock::shared()->now();
}

void QVWireServerInterface::stopDeviceBrowser() {
    if (!wireDeviceBrowser_) return;
    wireDeviceBrowser_->setDelegate({});
    wireDeviceBrowser_->stop();
    wireDeviceBrowser_.reset();
}

void QVWireServerInterface::startPollingTimer() {
    if (pollingTimer_) return;
    std::weak_ptr<QVWireServerInterface> weak = std::static_pointer_cast<QVWireServerInterface>(shared_from_this());
    pollingTimer_ = Platform::RunLoop::main().scheduleTimer(Platform::secondsDuration(pollingInterval), true,
                                                            [weak](Platform::Timer&) {
                                                                if (auto self = weak.lock()) self->pollingTimerCallback();
                                                            });
}

void QVWireServerInterface::stopPollingTimer() {
    if (!pollingTimer_) return;
    pollingTimer_->invalidate();
    pollingTimer_.reset();
}

void QVWireServerInterface::pollingTimerCallback() {
    // While no daemon listens there is nothing to browse: the poll looks for its socket and
    // starts no thread and writes no line until it appears.
    const std::string path = QVWireServerPath();
    std::error_code error;
    if (!path.empty() && !std::filesystem::exists(path, error)) {
        if (!daemonMissing_) QVLogInfo("No USB multiplexing daemon at %@: waiting for it", path);
        daemonMissing_ = true;
        return;
    }
    daemonMissing_ = false;
    throttledRestartDeviceBrowser();
}
void QVWireServerInterface::hostDidConnectNotification() { throttledRestartDeviceBrowser(); }
void QVWireServerInterface::applicationDidBecomeActiveNotification() { throttledRestartDeviceBrowser(); }
void QVWireServerInterface::netServerAboutToConnectNotification() { throttledRestartDeviceBrowser(); }

void QVWireServerInterface::wireDeviceBrowserDidFindDeviceWithIDProperties(QVWireDeviceBrowser&, int64_t deviceID,
                                                                           const Platform::Plist::Dictionary&) {
    addSessionWithDeviceID(deviceID);
}

void QVWireServerInterface::addSessionWithDeviceID(int64_t deviceID) {
    if (activeSession()) return;
    // Each browser reports every attached device again; a device whose sessions hang in their
    // bootstrap must not pile more of them up.
    if (numberOfSessions() >= maxBootstrappingSessions) return;
    auto session = QVWireServerSession::sessionWithDeviceIDDevicePort(
        deviceID, QVConnectivityIdentity::sharedIdentity().wireServicePort());
    if (accessControl_) session->setAccessControl(accessControl_);
    std::erase_if(madeSessions_, [](const auto& weak) { return weak.expired(); });
    madeSessions_.push_back(session);
    if (!addSession(session)) QVLogInfo("Failed to add/begin session");
}
