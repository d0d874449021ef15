#pragma once
// The analytics service on channel 2 (server role): queues events while a tablet is connected
// and sends them as one batch (message type 1) 15 s after the batch's first event; sends the
// debug-mode (type 3) and disabled (type 2) flags on every connect and whenever they are set
// while connected. Nothing is received: the tablet's messages on the channel are ignored.
//
// Made with serviceWithChannel and kept for the process. Tracking and the flags from any thread;
// didConnect on the pulse thread; the batch timer is made on, and fires on, the main run loop.
// The queue, the per-connection once-keys and the pending mark sit under one mutex.
#include <Analytics/QVAnalyticsService.h>

#include <Platform/Base/Timer.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

enum QVAnalyticsMessageType : uint8_t {
    QVAnalyticsMessageTypeEvents = 1,
    QVAnalyticsMessageTypeDisabled = 2,
    QVAnalyticsMessageTypeDebugMode = 3,
};

class QVAnalyticsServerService final : public QVAnalyticsService {
public:
    static constexpr std::chrono::milliseconds kBatchInterval{15'000};

    static std::shared_ptr<QVAnalyticsServerService> serviceWithChannel(std::shared_ptr<QVChannel> channel);
    ~QVAnalyticsServerService() override;

    void trackEventAttributesOnceIdentifier(const std::string& name,
                                            const std::optional<Platform::Plist::Dictionary>& attributes,
                                            const std::optional<std::string>& onceIdentifier) override;
    // Disabling also empties the queue and the once-keys.
    void setDisabled(bool disabled) override;
    void setDebugMode(bool debugMode) override;

    void didConnect() override;
    // The tablet sends nothing on this channel: whatever arrives is dropped without a line.
    void streamDidReceiveMessagesType(QVReceivedMessages, uint8_t) override {}
    void dgramDidReceiveMessagesType(QVReceivedMessages, uint8_t) override {}

    // Whether a batch is due (its timer pending).
    bool sendTimerRunning() const;
    const char* className() const override { return "QVAnalyticsServerService"; }

private:
    bool allowedToSend() const { return isDebugMode() || !isDisabled(); }
    bool channelConnected() const { return channel() && channel()->isConnected(); }
    void reset();
    void startSendTimer();
    void send();
    void sendFlag(bool flag, uint8_t type);

    mutable std::mutex lock_;
    std::vector<Platform::Plist::Value> eventsToSend_;
    std::set<std::string, std::less<>> onceKeys_;
    bool sendTimerRunning_ = false;
    std::shared_ptr<Platform::Timer> timer_;
};
