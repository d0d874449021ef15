#pragma once
// The three steps of a display-device session (prepare, enable, disable), each an asynchronous
// operation on the session's one-at-a-time queue. A step asks its delegate (the session, held
// weakly) for the state when it starts, calls its began handler when it really starts work, and
// its completed handler exactly once with the outcome; the operation finishes only after that
// handler returned, so the queue moves on once the session has handled the outcome.
//
// Work runs on the operation's own thread and the framework's thread; the handlers are called
// there. Made with std::make_shared through the factories.
#include <Nexel/QVNexelSessionEnvironment.h>

#include <CorvexFoundation/QVAsyncOperation.h>
#include <Platform/Base/Geometry.h>
#include <Platform/Device/JXDisplayConfig.h>
#include <Platform/Device/JXResult.h>

#include <functional>
#include <memory>

enum QVNexelSessionState : unsigned {
    QVNexelSessionStateUnprepared = 0,
    QVNexelSessionStateReady = 1,
    QVNexelSessionStateBusy = 2,
    QVNexelSessionStateDisplayEnabled = 3,
    QVNexelSessionStateError = 4,
};

class QVNexelSessionTaskDelegate {
public:
    virtual ~QVNexelSessionTaskDelegate() = default;
    virtual QVNexelSessionState sessionState() const = 0;
};

class QVNexelSessionTask : public QVAsyncOperation {
public:
    using BeganHandler = std::function<void()>;
    using CompletedHandler = std::function<void(const JXResult&)>;

    enum class Kind { Prepare, Enable, Disable };
    virtual Kind kind() const = 0;

    void setDelegate(const std::shared_ptr<QVNexelSessionTaskDelegate>& delegate) { delegate_ = delegate; }
    std::shared_ptr<QVNexelSessionTaskDelegate> delegate() const { return delegate_.lock(); }

protected:
    // Keeps began as given; completion calls completed (when set), then completeOperation().
    void initWithTaskBeganHandlerTaskCompletedHandler(BeganHandler began, CompletedHandler completed);
    void taskBegan() const {
        if (taskBeganHandler_) taskBeganHandler_();
    }
    void taskCompleted(const JXResult& result) const { taskCompletedHandler_(result); }
    // The delegate's state; Unprepared once the session is gone.
    QVNexelSessionState delegateState() const;

private:
    std::weak_ptr<QVNexelSessionTaskDelegate> delegate_;
    BeganHandler taskBeganHandler_;
    CompletedHandler taskCompletedHandler_;
};

class QVNexelSessionPrepareTask final : public QVNexelSessionTask {
public:
    static std::shared_ptr<QVNexelSessionPrepareTask> taskWithTaskBeganHandlerTaskCompletedHandler(BeganHandler began,
                                                                                                   CompletedHandler completed);
    Kind kind() const override { return Kind::Prepare; }
    void main() override;
};

class QVNexelSessionEnableTask final : public QVNexelSessionTask {
public:
    // moveSelection carries the selection to the virtual display's screen (on the main queue).
    static std::shared_ptr<QVNexelSessionEnableTask> taskWithScreenSizeRetinaEnabled(
        Platform::Size screenSize, bool retinaEnabled, QVNexelSessionEnvironment environment, BeganHandler began,
        CompletedHandler completed);
    Kind kind() const override { return Kind::Enable; }
    void main() override;

    Platform::Size screenSize() const { return screenSize_; }
    bool retinaEnabled() const { return retinaEnabled_; }
    // The display's configuration for a tablet screen: always landscape, each side truncated
    // toward zero and kept to its low 16 bits (sides outside the integers give 0).
    static JXDisplayConfig displayConfigForScreenSize(Platform::Size screenSize, bool retina);

private:
    bool moveWicketToNexelView(QVError* error) const;

    Platform::Size screenSize_;
    bool retinaEnabled_ = false;
    QVNexelSessionEnvironment environment_;
};

class QVNexelSessionDisableTask final : public QVNexelSessionTask {
public:
    static std::shared_ptr<QVNexelSessionDisableTask> taskWithTaskBeganHandlerTaskCompletedHandler(BeganHandler began,
                                                                                                   CompletedHandler completed);
    Kind kind() const override { return Kind::Disable; }
    void main() override;
};
