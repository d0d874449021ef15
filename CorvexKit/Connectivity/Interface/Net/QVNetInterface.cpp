#include "QVNetInterface.h"

#include <Platform/Base/RunLoop.h>
#include <CorvexKit/QVSocket.h>

#include <sys/socket.h>

QVNetInterface::QVNetInterface() { setName("Wireless"); }

QVNetInterface::~QVNetInterface() {
    logDestruction();
    if (auto monitor = reachability()) monitor->stopNotifier();
}

std::shared_ptr<Platform::Net::Reachability> QVNetInterface::interfaceReachability() {
    ReachabilityFactory factory;
    {
        std::lock_guard<std::mutex> guard(reachabilityLock_);
        factory = reachabilityFactory_;
    }
    return factory ? factory() : systemReachability();
}

std::shared_ptr<Platform::Net::Reachability> QVNetInterface::systemReachability() {
    return Platform::Net::Reachability::reachabilityForLocalWiFi();
}

void QVNetInterface::setReachabilityFactory(ReachabilityFactory factory) {
    std::lock_guard<std::mutex> guard(reachabilityLock_);
    reachabilityFactory_ = std::move(factory);
}

namespace {

// Moves a report to the main run loop; the interface may be gone by then.
void queueReachabilityReport(const std::weak_ptr<QVInterface>& weakInterface, bool reachable) {
    Platform::RunLoop::main().post([weakInterface, reachable] {
        auto interface = std::static_pointer_cast<QVNetInterface>(weakInterface.lock());
        if (!interface) return;
        if (reachable)
            interface->networkDidBecomeReachable();
        else
            interface->networkDidBecomeUnreachable();
    });
}

}  // namespace

void QVNetInterface::setEnabled(bool enabled) {
    if (enabled == isEnabled()) return;
    if (enabled) {
        auto monitor = interfaceReachability();
        const std::weak_ptr<QVInterface> weakSelf = weak_from_this();
        if (monitor) {
            monitor->setReachableBlock([weakSelf](Platform::Net::Reachability&) { queueReachabilityReport(weakSelf, true); });
            monitor->setUnreachableBlock(
                [weakSelf](Platform::Net::Reachability&) { queueReachabilityReport(weakSelf, false); });
            monitor->startNotifier();
        }
        {
            std::lock_guard<std::mutex> guard(reachabilityLock_);
            reachability_ = monitor;
        }
        Platform::RunLoop::main().post([weakSelf] {
            auto self = std::static_pointer_cast<QVNetInterface>(weakSelf.lock());
            if (!self) return;
            if (self->isNetworkReachable())
                self->networkDidBecomeReachable();
            else
                self->networkDidBecomeUnreachable();
        });
    } else {
        std::shared_ptr<Platform::Net::Reachability> monitor;
        {
            std::lock_guard<std::mutex> guard(reachabilityLock_);
            monitor = std::move(reachability_);
        }
        if (monitor) monitor->stopNotifier();
    }
    QVInterface::setEnabled(enabled);
}

bool QVNetInterface::isNetworkReachable() const {
    auto monitor = reachability();
    return monitor && monitor->isReachable();
}

void QVNetInterface::networkDidBecomeReachable() {}

void QVNetInterface::networkDidBecomeUnreachable() {
    for (const auto& session : sessions())
        if (!sessionHasPath(*session)) removeSession(session);
}

bool QVNetInterface::sessionHasPath(const QVSession& session) const {
    const auto socket = session.streamSocket();
    if (!socket || socket->localAddressLength() == 0 || socket->remoteAddressLength() == 0) return false;
    return Platform::Net::pathIsUp(reinterpret_cast<const sockaddr*>(socket->localAddress()),
                                   reinterpret_cast<const sockaddr*>(socket->remoteAddress()));
}

void QVNetInterface::setOfficeMode(bool officeMode) { officeMode_.store(officeMode); }

std::shared_ptr<Platform::Net::Reachability> QVNetInterface::reachability() const {
    std::lock_guard<std::mutex> guard(reachabilityLock_);
    return reachability_;
}
