#pragma once
// Keeps the peer's copy of a runtime tree in step over one channel (3 on the host). Each side
// keeps a mirror: what it believes the peer's shared state to be. At connect each side sends the
// values it owns (init, type 1); afterwards, at most once per syncInterval, the difference
// between its tree and the mirror (diff, type 2), followed by the whole mirror (verify, type 3)
// so the peer can check that both agree. Messages are dictionaries sent as compressed binary
// property lists; one whose list would exceed kQVCompressMaxLength is split along the tree into
// several messages of its type, each valid alone.
//
// On receipt the server role applies only tablet-owned entries (truth 1) and entries under a
// peer-writable subtree; the client role applies every entry. Neither applies private or
// read-only entries, or entries of the wrong kind (logged). Entries refused for their owner
// still enter the mirror and a sync is requested, so the owner's value goes back. A read-only
// entry (of any kind) enters the mirror only, and only its owner ever sends it in a diff; an
// applied entry enters the mirror as this side holds it afterwards. So two sides that hold
// different values settle after one exchange, whatever each holds.
//
// Made by the factories and kept by whoever made it (a std::shared_ptr). Connect and disconnect
// arrive on the pulse thread and messages on a receive thread (decoded there); all state and
// every tree update from the peer live on the sync queue (the main run loop), where the
// coalescing timer also fires. The timer belongs to the service: destroying it cancels it.
//
// Main-loop bound under any flood of channel-3 messages: received messages are decoded on the
// receive thread (at most 65,536 objects and 1 MiB of text each) and handled on the sync queue in
// turns of QVRuntimeServiceTurnBudget (at least one message a turn), each next turn queued behind
// whatever else waits there. At most QVRuntimeServiceMaxWaitingMessages wait; beyond that the
// receive thread waits for room (up to QVRuntimeServiceReceivePatience, then queues anyway), so
// the peer is slowed down by its lane and nothing it sent is dropped. A handled message is freed
// by the receive thread that decoded it, at its next message. The service's own sends are
// coalesced to one every syncInterval.
#include <CorvexKit/QVLogThrottle.h>
#include <CorvexKit/QVRunLoopTurns.h>
#include <CorvexKit/QVService.h>
#include <RuntimeSystem_v2/QVRuntimeSystem.h>

#include <Platform/Base/RunLoop.h>
#include <Platform/Base/Timer.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

enum QVRuntimeServiceMessageType : uint8_t {
    QVRuntimeServiceMessageTypeInit = 1,
    QVRuntimeServiceMessageTypeSync = 2,
    QVRuntimeServiceMessageTypeVerify = 3,
};

// Received messages waiting for the sync queue before the receive thread waits.
inline constexpr size_t QVRuntimeServiceMaxWaitingMessages = 16;
// The sync queue's time for received messages in one turn.
inline constexpr std::chrono::milliseconds QVRuntimeServiceTurnBudget{5};
inline constexpr std::chrono::seconds QVRuntimeServiceReceivePatience{1};

class QVRuntimeService : public QVService, public QVRuntimeObjectObserver {
public:
    static constexpr std::chrono::nanoseconds syncInterval{33'333'333};
    static constexpr uint64_t runtimeServiceVersion = 1;

    static std::shared_ptr<QVRuntimeService> serverServiceWithChannelSystem(std::shared_ptr<QVChannel> channel,
                                                                            std::shared_ptr<QVRuntimeSystem> system);
    static std::shared_ptr<QVRuntimeService> clientServiceWithChannelSystem(std::shared_ptr<QVChannel> channel,
                                                                            std::shared_ptr<QVRuntimeSystem> system);
    // Logs "system is nil" / "wrong role" and goes on; server role → truth 2, any other → 1.
    static std::shared_ptr<QVRuntimeService> initWithChannelSystemRole(std::shared_ptr<QVChannel> channel,
                                                                       std::shared_ptr<QVRuntimeSystem> system,
                                                                       int64_t role);
    // Use the factories.
    QVRuntimeService(std::shared_ptr<QVRuntimeSystem> system, int64_t role);
    ~QVRuntimeService() override;

    // The queue of every runtime service (the main run loop unless set).
    static Platform::RunLoop& syncQueue();
    static void setSyncQueue(Platform::RunLoop& queue);

    const std::shared_ptr<QVRuntimeSystem>& system() const { return system_; }
    uint64_t truth() const { return truth_.load(); }
    void setTruth(uint64_t truth) { truth_.store(truth); }
    Platform::Plist::Dictionary remoteSystemState() const;
    void setRemoteSystemState(Platform::Plist::Dictionary state);
    bool didReceiveInit() const { return didReceiveInit_.load(); }
    // Moves itself onto the sync queue when called elsewhere.
    void setDidReceiveInit(bool received);
    bool syncPending() const { return syncPending_.load(); }
    // Init, diff and verify messages handled so far, each counted once its handling has ended.
    uint64_t handledMessageCount() const { return handledMessages_.load(); }
    // Received messages (and other sync-queue work) waiting for their turn.
    size_t waitingReceivedCount() const { return turns_->waiting(); }
    // Init, diff and verify messages sent so far (each part of a split message counted).
    uint64_t sentMessageCount() const { return sentMessages_.load(); }
    void setSyncPending(bool pending) { syncPending_.store(pending); }

    // QVService hooks.
    void didConnect() override;
    void didDisconnect() override;
    bool handlesSingleStreamMessages() const override { return true; }
    void streamDidReceiveMessageType(QVReadData& message, uint8_t type) override;
    const char* className() const override { return "QVRuntimeService"; }

    // QVRuntimeObjectObserver: a change of the system requests a sync while connected.
    void runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object) override;

    // A received payload, decoded (the receive hook's work after decoding; also the fuzzer's
    // entry). Runs the handler on the sync queue.
    void didReceivePlistType(std::optional<Platform::Plist::Value> plist, uint8_t type);

private:
    void sendInit();
    void handleInit(const Platform::Plist::Dictionary& message);
    void handleDiff(const Platform::Plist::Dictionary& message);
    void handleVerify(const Platform::Plist::Dictionary& message);
    // Applies the root entry of an init or diff and updates the mirror; false for a malformed one.
    bool applyReceived(const Platform::Plist::Dictionary& message, const char* what);
    void setNeedsSyncronize();
    void syncronize();
    // Sends the root-level dictionary as one or more messages of the type; each part that went
    // out is passed to sent. False when a send failed (the error is in *error).
    bool sendSplit(uint8_t type, const Platform::Plist::Dictionary& root, bool bare,
                   const std::function<void(const Platform::Plist::Dictionary&)>& sent, QVError* error);
    // Runs the work on the sync queue: at once when there already, else posted (weakly held).
    bool runOnSyncQueue(std::function<void(QVRuntimeService&)> work);
    std::shared_ptr<QVRuntimeService> self();

    std::shared_ptr<QVRuntimeSystem> system_;
    std::atomic<uint64_t> truth_{1};
    std::atomic<bool> didReceiveInit_{false};
    std::atomic<bool> syncPending_{false};
    std::atomic<uint64_t> handledMessages_{0};
    std::atomic<uint64_t> sentMessages_{0};
    mutable std::mutex mirrorLock_;
    Platform::Plist::Dictionary remoteSystemState_;
    std::shared_ptr<Platform::Timer> syncTimer_;
    // Lines the peer can trigger.
    QVLogThrottle peerLog_{5, std::chrono::seconds(1)};
    QVLogThrottle receivedLog_{10, std::chrono::seconds(60)};  // whole messages: a few a minute
    // The sync queue's work in order: received messages and whatever else moves there.
    std::shared_ptr<QVRunLoopTurns> turns_;
    // Received messages handled on the sync queue, freed by the next receive.
    std::mutex handledLock_;
    std::vector<std::shared_ptr<Platform::Plist::Dictionary>> handled_;
};
