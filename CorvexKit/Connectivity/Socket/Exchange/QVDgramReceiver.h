#pragma once
// Reads the datagram lane's packets in receive sessions: waits for one packet, then drains what
// else is already waiting with recvmmsg (at most sessionCapacity packets) into the slots of its
// QVDgramReceiverCore, which orders, de-duplicates, windows and rejoins them. Messages are views
// into the core's slots, valid until endReceiveSession. Malformed datagrams (too short, too
// long) are dropped and logged (throttled); the session goes on. Thread: one receive thread;
// stop() from any thread.
#include <CorvexKit/QVDgramReceiverCore.h>
#include <CorvexKit/QVReadData.h>
#include <CorvexKit/QVSocket.h>

#include <Platform/Base/QVError.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// Domain "QVDgramReceiver".
inline constexpr long QVDgramReceiverInvalidPacketSizeError = 2001;  // "invalid packet size"
inline constexpr long QVDgramReceiverNilMessageError = 3001;         // "recv message is nil"

class QVDgramReceiver {
public:
    static constexpr uint64_t defaultPacketLength = 1436;
    static constexpr uint64_t defaultSessionCapacity = 100;

    QVDgramReceiver(std::shared_ptr<QVSocket> socket, uint64_t packetLength, uint64_t sessionCapacity);
    QVDgramReceiver(const QVDgramReceiver&) = delete;
    QVDgramReceiver& operator=(const QVDgramReceiver&) = delete;

    // Receives one session from the socket. Out: session number (required), the valid packets
    // in ascending order and the complete messages in order (both optional). False with the
    // error when receiving failed; nothing of that session is delivered.
    bool beginSessionReceivedPacketsPacketsCountReceivedMessagesMessagesCount(
        uint64_t* sessionID, const std::shared_ptr<QVReadData>** packets, uint64_t* packetsCount,
        const std::shared_ptr<QVReadData>** messages, uint64_t* messagesCount, QVError* error = nullptr);
    // Ends the open session: its messages' memory becomes invalid. Pending pieces survive.
    void endReceiveSession(uint64_t sessionID) { core_.endReceiveSession(sessionID); }
    // The lane is closing: the end-of-file read of a shut-down socket is then no fault.
    void stop() { stopping_.store(true); }

    const QVDgramReceiverCore& core() const { return core_; }

private:
    // Reads what is already waiting into the next slots with one call; the number read, or -1.
    // waitForOne: the call first waits for one datagram.
    int64_t receiveWaiting(QVError* error, bool waitForOne = false);
    // Takes the datagrams a receiveWaiting call read; false when one of them was empty.
    bool takeWaiting(int64_t count);
    // An empty read: an empty datagram, or the end of a shut-down socket.
    void emptyRead();
    // Logs a socket failure, drops the session's packets and returns false.
    bool failSession(const QVError& recvError, QVError* error);

    std::shared_ptr<QVSocket> socket_;
    QVDgramReceiverCore core_;
    const int pollTries_;  // looks for a next packet before sleeping; none on a single core
    std::atomic<bool> stopping_{false};
    bool lastSessionFull_ = false;
    bool lastSessionStreamed_ = false;  // more than one datagram: packets are flowing
    std::vector<iovec> waitingPieces_;      // one per slot of the core
    std::vector<mmsghdr> waitingDatagrams_;
    size_t waitingFirst_ = 0;  // the entry the last receiveWaiting call read into first
    // Refusals the peer's host sends back (ICMP) come at the peer's rate.
    QVLogThrottle recvErrorLog_;
};
