#pragma once
// The display-device service on channel 14. Server role (the main program): remembers the
// tablet's screen size and scale from its init message, publishes whether the init arrived
// (runtime global.nexel.serviceDidInit), runs the did-init handler on the main queue, and passes
// move and display-settings requests to its observers. Client role (the tablet): sends the init
// on every connect and the two requests on demand. Each role acts only on the messages it
// receives; what the tablet sends is decided by QVNexelServiceRequestFromMessage().
//
// Made through QVService's factories. Connect and disconnect run on the pulse thread, messages on
// a receive thread; size and scale are one pair under a lock. Every line the peer can trigger is
// throttled. Observers are held weakly; add and remove them from any thread.
#include <Nexel/QVNexelServiceObserver.h>
#include <Nexel/QVNexelServiceRequest.h>

#include <CorvexFoundation/QVWeakObserverRepository.h>
#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVService.h>
#include <Platform/Base/Geometry.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QVNexelService final : public QVService {
public:
    QVNexelService() = default;
    const char* className() const override { return "QVNexelService"; }

    void addObserver(const std::shared_ptr<QVNexelServiceObserver>& observer);
    void removeObserver(const std::shared_ptr<QVNexelServiceObserver>& observer);

    bool didInit() const { return didInit_.load(); }
    Platform::Size clientScreenSize() const;
    double clientScreenScale() const;
    // Run on the main queue after each accepted init message; at most one run waits at a time.
    void setDidInitHandler(std::function<void()> handler);

    // Client role only; "Failed to send: %@" on failure.
    void sendMoveNexelScreenInDirectionAlignment(uint64_t direction, uint64_t alignment);
    void sendDisplaySystemPreferences();

    void didConnect() override;
    void didDisconnect() override;
    bool handlesSingleStreamMessages() const override { return true; }
    void streamDidReceiveMessageType(QVReadData& message, uint8_t type) override;

    // Applies one decided request (server role), as a received message would.
    void handleRequest(const QVNexelServiceRequest& request);

private:
    void setDidInit(bool didInit);
    void setClientScreen(Platform::Size size, double scale);
    void send(const std::shared_ptr<QVWriteData>& message, uint8_t type);

    std::atomic<bool> didInit_{false};
    mutable std::mutex mutex_;
    Platform::Size clientScreenSize_;
    double clientScreenScale_ = 0;
    std::shared_ptr<std::function<void()>> didInitHandler_;
    std::atomic<bool> didInitHandlerQueued_{false};
    QVWeakObserverRepository<QVNexelServiceObserver> observerRepo_;
    QVLogThrottle peerLog_;
};
