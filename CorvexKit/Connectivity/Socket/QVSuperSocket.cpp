#include "QVSuperSocket.h"

#include <CorvexFoundation/QVLog.h>

std::shared_ptr<QVSuperSocket> QVSuperSocket::superSocketWithStreamSocketDgramSocketRole(
    std::shared_ptr<QVSocket> streamSocket, std::shared_ptr<QVSocket> dgramSocket, int64_t role) {
    if (!streamSocket) {
        QVLogError("streamSocket is nil");
        return nullptr;
    }
    if (!dgramSocket) {
        QVLogError("dgramSocket is nil");
        return nullptr;
    }
    if (streamSocket == dgramSocket) {
        QVLogError("dgramSocket == streamSocket, something is wrong!");
        return nullptr;
    }
    auto dgramRunTime = QVSocketRunTime::runTimeForSocketRole(dgramSocket, role);
    auto streamRunTime = QVSocketRunTime::runTimeForSocketRole(streamSocket, role);
    // A socket of a type no run time drives (the factory logged it) would leave a lane without
    // its run time.
    if (!dgramRunTime || !streamRunTime) return nullptr;
    dgramRunTime->setKeepAliveTimerEnabled(true);
    std::shared_ptr<QVSuperSocket> superSocket(new QVSuperSocket(std::move(streamSocket), std::move(dgramSocket), role,
                                                                 std::move(dgramRunTime), std::move(streamRunTime)));
    superSocket->dgramRunTime_->setDelegate(superSocket);
    superSocket->streamRunTime_->setDelegate(superSocket);
    return superSocket;
}

QVSuperSocket::QVSuperSocket(std::shared_ptr<QVSocket> streamSocket, std::shared_ptr<QVSocket> dgramSocket,
                             int64_t role, std::shared_ptr<QVSocketRunTime> dgramRunTime,
                             std::shared_ptr<QVSocketRunTime> streamRunTime)
    : role_(role),
      dgramSocket_(std::move(dgramSocket)),
      streamSocket_(std::move(streamSocket)),
      dgramRunTime_(std::move(dgramRunTime)),
      streamRunTime_(std::move(streamRunTime)) {}

QVSuperSocket::~QVSuperSocket() { close(); }

void QVSuperSocket::start() {
    if (dgramRunTime_->isRunning() || streamRunTime_->isRunning()) {
        QVLogError("socket runtimes started already, bailing out");
        return;
    }
    dgramRunTime_->startWithPulse(false);
    streamRunTime_->startWithPulse(false);
}

void QVSuperSocket::close() {
    // Closing is asked for from several places as a session ends (its cancel, its bootstrap's
    // end, a lane's report, the destructor), and a lane may have closed itself on an error: the
    // lanes still open are closed once, since a run time logs a second close as a fault.
    if (closed_.exchange(true)) return;
    for (const auto* runTime : {&streamRunTime_, &dgramRunTime_})
        if (!(*runTime)->isClosed()) (*runTime)->close();
}

bool QVSuperSocket::idle() const {
    return streamRunTime_->idle() && dgramRunTime_->idle();
}

void QVSuperSocket::setIdle(bool idle) {
    streamRunTime_->setIdle(idle);
    dgramRunTime_->setIdle(idle);
}

std::string QVSuperSocket::description() const {
    return QVStringWithFormat("<%@:%p %@ %@>", "QVSuperSocket", static_cast<const void*>(this),
                              dgramRunTime_->socket()->shortDescription(),
                              streamRunTime_->socket()->shortDescription());
}

void QVSuperSocket::socketRunTimeSendFailedWithError(QVSocketRunTime& runTime, const QVError& error) {
    passOnLaneReport(runTime, error, &QVSuperSocketDelegate::superSocketStreamSendFailedWithError,
                     &QVSuperSocketDelegate::superSocketDgramSendFailedWithError);
}

void QVSuperSocket::socketRunTimeRecvFailedWithError(QVSocketRunTime& runTime, const QVError& error) {
    passOnLaneReport(runTime, error, &QVSuperSocketDelegate::superSocketStreamRecvFailedWithError,
                     &QVSuperSocketDelegate::superSocketDgramRecvFailedWithError);
}

void QVSuperSocket::passOnLaneReport(QVSocketRunTime& runTime, const QVError& error, LaneReport streamReport,
                                     LaneReport dgramReport) {
    LaneReport report = nullptr;
    if (&runTime == streamRunTime_.get()) report = streamReport;
    else if (&runTime == dgramRunTime_.get()) report = dgramReport;
    if (!report) return;
    if (auto delegate = delegate_.get()) (delegate.get()->*report)(*this, error);
}
