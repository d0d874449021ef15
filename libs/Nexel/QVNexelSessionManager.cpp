#include "QVNexelSessionManager.h"

#include "Service/QVNexelService.h"

#include <CorvexFoundation/QVLog.h>
#include <Nexel/QVNexelMainQueue.h>
#include <CorvexKit/QVHost.h>
#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Thread.h>
#include <Platform/Device/JXDisplay.h>
#include <Platform/Device/JXLauncherPreferences.h>
#include <Platform/Kit/Application.h>
#include <RuntimeSystem_v2/XRGlobal.h>
#include <RuntimeSystem_v2/XRNexelSystem.h>
#include <RuntimeSystem_v2/XRWorkspaceSystem.h>

namespace {

std::shared_ptr<XRNexelSystem> nexelSystem() { return XRGlobal::globalSystem()->nexel(); }


}  // namespace

std::shared_ptr<QVNexelSessionManager> QVNexelSessionManager::managerWithDelegateNexelService(
    const std::shared_ptr<QVNexelSesssionManagerDelegate>& delegate, const std::shared_ptr<QVNexelService>& nexelService,
    QVNexelSessionManagerEnvironment environment) {
    auto manager = std::make_shared<QVNexelSessionManager>(Private{}, std::move(environment));
    manager->delegate_ = delegate;
    manager->boot(nexelService);
    return manager;
}

QVNexelSessionManager::QVNexelSessionManager(Private, QVNexelSessionManagerEnvironment environment)
    : environment_(std::move(environment)) {
    // Set by the runtime bindings (a change from the tablet or another program): only the field
    // changes here, the binding does not echo it back.
    defineKey("devicePlugged", [this] { return Platform::BoxedValue(devicePlugged_); },
              [this](const Platform::BoxedValue& value) { devicePlugged_ = value.boolValue().value_or(false); });
    defineKey("displayStreamable", [this] { return Platform::BoxedValue(displayStreamable_); },
              [this](const Platform::BoxedValue& value) { displayStreamable_ = value.boolValue().value_or(false); });
}

QVNexelSessionManager::~QVNexelSessionManager() {
    observations_.clear();
    nexelSystem()->devicePlugged()->unbindObjectWithKeyPath(this, "devicePlugged");
    nexelSystem()->displayStreamable()->unbindObjectWithKeyPath(this, "displayStreamable");
    nexelSystem()->testMode()->removeObserver(this);
}

void QVNexelSessionManager::boot(const std::shared_ptr<QVNexelService>& nexelService) {
    nexelService_ = nexelService;
    std::weak_ptr<QVNexelSessionManager> weak = weak_from_this();
    if (nexelService) {
        nexelService->setDidInitHandler([weak] {
            auto self = weak.lock();
            if (self && self->session_) self->session_->enableDisplay(nullptr);
        });
    }
    const std::shared_ptr<Platform::KeyValueObservable> target = shared_from_this();
    nexelSystem()->devicePlugged()->bindToObjectWithKeyPath(target, "devicePlugged");
    nexelSystem()->displayStreamable()->bindToObjectWithKeyPath(target, "displayStreamable");
    nexelSystem()->testMode()->addObserver(shared_from_this());
    auto& center = Platform::NotificationCenter::defaultCenter();
    const auto observe = [&](const char* name, void (QVNexelSessionManager::*method)()) {
        observations_.push_back(center.addObserver(name, nullptr, [weak, method](const Platform::Notification&) {
            QVNexelPerformOnMain([weak, method] {
                if (auto self = weak.lock()) ((*self).*method)();
            });
        }));
    };
    observe(Platform::Kit::QVApplicationWillTerminateNotification, &QVNexelSessionManager::applicationWillTerminate);
    observe(QVHostDidConnectNotification, &QVNexelSessionManager::hostDidConnect);
    observe(QVHostDidDisconnectNotification, &QVNexelSessionManager::hostDidDisconnect);
    JXManager::sharedManager().addObserver(shared_from_this());
}

void QVNexelSessionManager::setState(QVNexelState state) {
    if (state_ == state) return;
    state_ = state;
    if (auto delegate = delegate_.lock()) delegate->nexelStateDidChange(state);
}

// The bindings carry each change to the runtime tree.
void QVNexelSessionManager::setDevicePlugged(bool plugged) {
    changeValueForKey("devicePlugged", [&] { devicePlugged_ = plugged; });
}

void QVNexelSessionManager::setDisplayStreamable(bool streamable) {
    changeValueForKey("displayStreamable", [&] { displayStreamable_ = streamable; });
}

void QVNexelSessionManager::nexelManagerDeviceDidPlug(JXManager&, const std::shared_ptr<JXDeviceProxy>& device) {
    if (nexelSystem()->testMode()->value()) nexelSystem()->testMode()->setValue(false);
    const auto settings = XRGlobal::globalSystem()->workspace()->nexelSettingsEnabled();
    if (!settings->value()) settings->setValue(true);
    setDevicePlugged(true);
    setState(QVNexelStateDevicePlugged);
    auto session = QVNexelSession::sessionWithDelegateDeviceProxyNexelService(shared_from_this(), device,
                                                                               nexelService_.lock(), environment_.session);
    session_ = session;
    std::weak_ptr<QVNexelSessionManager> weak = weak_from_this();
    session->prepareDevice([weak](bool success) {
        if (!success) return;
        QVNexelPerformOnMain([weak] {
            auto self = weak.lock();
            if (self && self->session_) self->session_->enableDisplay(nullptr);
        });
    });
}

void QVNexelSessionManager::nexelManagerDeviceDidUnplug(JXManager&, const std::shared_ptr<JXDeviceProxy>&) {
    setDevicePlugged(false);
    setDisplayStreamable(false);
    setState(QVNexelStateNoDevice);
    if (session_) session_->setDelegate(nullptr);
    session_.reset();
}

void QVNexelSessionManager::nexelManagerCriticalError(JXManager&, const QVError& error) {
    QVLogError("Critical Error: %@", error.descriptionText());
    Platform::RunLoop::main().post([show = environment_.showCriticalError, text = error.description] {
        if (show) show("Critical Error", text);
    });
}

void QVNexelSessionManager::nexelSessionDidChangeState(QVNexelSession& session, QVNexelSessionState state) {
    std::weak_ptr<QVNexelSessionManager> weak = weak_from_this();
    std::weak_ptr<QVNexelSession> from = session.weak_from_this();
    Platform::RunLoop::main().post([weak, from, state] {
        auto self = weak.lock();
        auto sender = from.lock();
        // A dropped session's late changes publish nothing.
        if (!self || !sender || sender != self->session_) return;
        self->applySessionState(state);
    });
}

void QVNexelSessionManager::applySessionState(QVNexelSessionState state) {
    switch (state) {
    case QVNexelSessionStateUnprepared:
    case QVNexelSessionStateReady:
        setState(QVNexelStateDevicePlugged);
        break;
    default:
        setState(QVNexelState(state));
        break;
    }
    setDisplayStreamable(state == QVNexelSessionStateDisplayEnabled);
}

void QVNexelSessionManager::runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object) {
    const auto testMode = nexelSystem()->testMode();
    if (object.get() != static_cast<QVRuntimeObject*>(testMode.get())) return;
    setState(testMode->value() ? QVNexelStateDisplayEnabled : QVNexelStateNoDevice);
}

void QVNexelSessionManager::hostDidConnect() {
    if (session_) session_->enableDisplay(nullptr);
}

void QVNexelSessionManager::hostDidDisconnect() {
    if (session_) session_->disableDisplayAfterDelayCompletionHandler(4.0, nullptr);
}

void QVNexelSessionManager::applicationWillTerminate() {
    if (!JXDisplay::isDeviceDisplayEnabled()) return;
    if (session_) session_->setDelegate(nullptr);
    session_.reset();
    const JXResult result = JXManager::sharedManager().disableDisplay();
    if (!result.isSuccess())
        QVLogError("Error disabling display in applicationWillTerminate: %@", result.error() ? result.error()->description : std::string());
}

void QVNexelSessionManager::setRetinaEnabledCompletionHandler(bool enabled,
                                                              std::function<void(bool, std::optional<QVError>)> handler) {
    std::weak_ptr<QVNexelSessionManager> weak = weak_from_this();
    auto completion = [weak, enabled, handler = std::move(handler)](const JXResult& result) {
        if (result.isSuccess()) {
            // The session lives on the main thread's side: ask it there.
            Platform::RunLoop::main().post([weak, enabled] {
                auto self = weak.lock();
                if (!self || !self->session_) return;
                auto session = self->session_;
                session->enableDisplayWithRetinaEnabledCompletionHandler(enabled, [session, enabled](bool success) {
                    if (!success || !session->nexelService()) return;
                    JXLauncherPreferences::defaultPreferences().setRetinaEnabledForClientScreenSize(
                        enabled, session->nexelService()->clientScreenSize());
                });
            });
        }
        if (handler) handler(result.isSuccess(), result.error());
    };
    if (environment_.setKextEnabled) {
        environment_.setKextEnabled(enabled, std::move(completion));
        return;
    }
    completion(JXResult::failure(QVError{"JXKextCoordinator", 1, "Failed to load kext"}));
}
