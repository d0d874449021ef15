#pragma once
// The transport of one established session: a datagram-lane run time and a stream-lane run time
// over two different sockets of one peer, started, idled and closed together. Failure reports of
// the two run times reach the delegate (the session) as four distinct lane reports.
//
// Made by the session on its bootstrap thread through superSocketWithStreamSocketDgramSocketRole
// (a std::shared_ptr: the run times hold it weakly as their delegate). Started, closed and set
// idle on the main thread; close may also come from any thread that cancels the session, and
// destroying the super socket closes what is still open. Lane reports are passed on synchronously
// on the run time's thread that saw the failure. No lock of its own: the run times serialise
// their own start and close.
#include <CorvexKit/QVSocket.h>
#include <CorvexKit/QVSocketRunTime.h>
#include <CorvexKit/QVWeakDelegate.h>

#include <Platform/Base/QVError.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class QVSuperSocket;

// Adopted by the session; every method is optional (does nothing by default).
class QVSuperSocketDelegate {
public:
    virtual ~QVSuperSocketDelegate() = default;
    virtual void superSocketDgramSendFailedWithError(QVSuperSocket&, const QVError&) {}
    virtual void superSocketStreamSendFailedWithError(QVSuperSocket&, const QVError&) {}
    virtual void superSocketDgramRecvFailedWithError(QVSuperSocket&, const QVError&) {}
    virtual void superSocketStreamRecvFailedWithError(QVSuperSocket&, const QVError&) {}
};

class QVSuperSocket final : public QVSocketRunTimeDelegate, public std::enable_shared_from_this<QVSuperSocket> {
public:
    // Null (logged) when a socket is missing, both are the same socket, or a socket's type gives
    // no run time. The datagram lane's run time watches for a silent peer (keep-alive on); the
    // stream lane's does not.
    static std::shared_ptr<QVSuperSocket> superSocketWithStreamSocketDgramSocketRole(std::shared_ptr<QVSocket> streamSocket,
                                                                                     std::shared_ptr<QVSocket> dgramSocket,
                                                                                     int64_t role);
    ~QVSuperSocket() override;
    QVSuperSocket(const QVSuperSocket&) = delete;
    QVSuperSocket& operator=(const QVSuperSocket&) = delete;

    // Starts the datagram run time, then the stream run time, both without pulses; refused
    // (logged) when either already runs.
    void start();
    // Closes the stream run time, then the datagram run time (each closes its socket).
    void close();
    // True only when both run times are idle.
    bool idle() const;
    // Stream run time first, then the datagram run time.
    void setIdle(bool idle);

    int64_t role() const { return role_; }
    const std::shared_ptr<QVSocket>& dgramSocket() const { return dgramSocket_; }
    const std::shared_ptr<QVSocket>& streamSocket() const { return streamSocket_; }
    const std::shared_ptr<QVSocketRunTime>& dgramRunTime() const { return dgramRunTime_; }
    const std::shared_ptr<QVSocketRunTime>& streamRunTime() const { return streamRunTime_; }
    std::shared_ptr<QVSuperSocketDelegate> delegate() const { return delegate_.get(); }
    void setDelegate(std::weak_ptr<QVSuperSocketDelegate> delegate) { delegate_.set(std::move(delegate)); }

    // "<QVSuperSocket:0x… (DGRAM …) (STREAM …)>": the datagram lane's socket, then the stream lane's.
    std::string description() const;

    // Run-time reports, mapped to their lane; reports of any other run time are dropped.
    void socketRunTimeSendFailedWithError(QVSocketRunTime& runTime, const QVError& error) override;
    void socketRunTimeRecvFailedWithError(QVSocketRunTime& runTime, const QVError& error) override;

private:
    QVSuperSocket(std::shared_ptr<QVSocket> streamSocket, std::shared_ptr<QVSocket> dgramSocket, int64_t role,
                  std::shared_ptr<QVSocketRunTime> dgramRunTime, std::shared_ptr<QVSocketRunTime> streamRunTime);
    using LaneReport = void (QVSuperSocketDelegate::*)(QVSuperSocket&, const QVError&);
    void passOnLaneReport(QVSocketRunTime& runTime, const QVError& error, LaneReport streamReport,
                          LaneReport dgramReport);

    QVWeakDelegate<QVSuperSocketDelegate> delegate_;
    const int64_t role_;
    const std::shared_ptr<QVSocket> dgramSocket_;
    const std::shared_ptr<QVSocket> streamSocket_;
    const std::shared_ptr<QVSocketRunTime> dgramRunTime_;
    const std::shared_ptr<QVSocketRunTime> streamRunTime_;
    std::atomic<bool> closed_{false};
};
