#pragma once
// One plugged display device's session: runs prepare, enable and disable one at a time on its
// own queue, refuses requests that make no sense in its state, keeps the state machine
// (Unprepared → Ready ⇄ Busy → DisplayEnabled, Error on any failure) and the last error, in a
// form the interface tells apart (code 1: firmware not supported, else 0).
//
// Made with sessionWithDelegateDeviceProxyNexelService() and owned by the session manager; the
// delegate is held weakly. Requests come from any thread; the delayed disable is requested on a
// thread running its run loop (the main thread), which carries its timer. State and error sit
// under a lock; state notices reach the delegate in the order of the changes, on the thread that
// made the change, outside the lock. Steps still running when the session is dropped never touch it.
#include <Nexel/QVNexelSessionEnvironment.h>
#include <Nexel/QVNexelSessionTask.h>

#include <Platform/Base/QVError.h>
#include <Platform/Device/JXDeviceProxy.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QVNexelOperationQueue;
class QVNexelService;
class QVNexelSession;
namespace Platform {
class Timer;
}

class QVNexelSessionDelegate {
public:
    virtual ~QVNexelSessionDelegate() = default;
    virtual void nexelSessionDidChangeState(QVNexelSession& session, QVNexelSessionState state) = 0;
};

class QVNexelSession final : public QVNexelSessionTaskDelegate, public std::enable_shared_from_this<QVNexelSession> {
    struct Private {};

public:
    using CompletionHandler = std::function<void(bool success)>;

    static std::shared_ptr<QVNexelSession> sessionWithDelegateDeviceProxyNexelService(
        const std::shared_ptr<QVNexelSessionDelegate>& delegate, std::shared_ptr<JXDeviceProxy> deviceProxy,
        std::shared_ptr<QVNexelService> nexelService, QVNexelSessionEnvironment environment = QVNexelSessionEnvironment::standard());
    QVNexelSession(Private, std::shared_ptr<JXDeviceProxy> deviceProxy, std::shared_ptr<QVNexelService> nexelService,
                   QVNexelSessionEnvironment environment);
    ~QVNexelSession() override;

    QVNexelSessionState sessionState() const override { return state(); }
    QVNexelSessionState state() const;
    std::optional<QVError> sessionError() const;
    // The failed step's own error (the device framework's domain and code), which the session
    // error keeps only the text of; none before a failure.
    std::optional<QVError> failedStepError() const;
    const std::shared_ptr<JXDeviceProxy>& deviceProxy() const { return deviceProxy_; }
    const std::shared_ptr<QVNexelService>& nexelService() const { return nexelService_; }
    std::shared_ptr<QVNexelSessionDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<QVNexelSessionDelegate>& delegate);

    void prepareDevice(CompletionHandler handler);
    // With the HiDPI choice stored for the tablet's screen size.
    void enableDisplay(CompletionHandler handler);
    void enableDisplayWithRetinaEnabledCompletionHandler(bool retinaEnabled, CompletionHandler handler);
    void disableDisplay(CompletionHandler handler);
    // Nothing (the handler is never called) while a delayed disable is pending.
    void disableDisplayAfterDelayCompletionHandler(double seconds, CompletionHandler handler);

    // The queued and running steps (tests).
    std::vector<std::shared_ptr<QVAsyncOperation>> queuedTasks() const;

private:
    void setState(QVNexelSessionState state);
    void handleSessionErrorResult(const JXResult& result);
    bool enableCheck() const;
    void invalidateDelayedDisableTimer();
    void cancelTasksOfKind(QVNexelSessionTask::Kind kind);
    void addTask(const std::shared_ptr<QVNexelSessionTask>& task);
    // Completed handler of a step: applies the outcome to the session (when it still exists),
    // then tells the caller.
    static QVNexelSessionTask::CompletedHandler completion(std::weak_ptr<QVNexelSession> weak,
                                                           QVNexelSessionState onSuccess, CompletionHandler handler);
    static QVNexelSessionTask::BeganHandler busy(std::weak_ptr<QVNexelSession> weak);

    const std::shared_ptr<JXDeviceProxy> deviceProxy_;
    const std::shared_ptr<QVNexelService> nexelService_;
    const QVNexelSessionEnvironment environment_;
    const std::shared_ptr<QVNexelOperationQueue> operationQueue_;

    mutable std::mutex mutex_;
    std::weak_ptr<QVNexelSessionDelegate> delegate_;
    QVNexelSessionState state_ = QVNexelSessionStateUnprepared;
    std::optional<QVError> sessionError_;
    std::optional<QVError> failedStepError_;
    std::shared_ptr<Platform::Timer> delayedDisableDisplayTimer_;
    // Notices waiting to go out, and whether a thread is delivering them.
    std::deque<QVNexelSessionState> notices_;
    bool delivering_ = false;
};
