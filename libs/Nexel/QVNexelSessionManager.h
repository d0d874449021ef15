#pragma once
// The display device's owner in the main program. Hears plugs, unplugs and critical errors from
// the framework, makes one session per plugged device, enables its display when the tablet's
// init arrives or a host connects, disables it 4 s after a host disconnects and at once when the
// program quits, condenses the session's state into the product's display state for its
// delegate, binds its keys "devicePlugged" and "displayStreamable" both ways to
// global.nexel.devicePlugged and .displayStreamable, follows the runtime test mode, and switches
// HiDPI through the driver installer.
//
// Made once at boot on the main thread (managerWithDelegateNexelService) and kept for the
// program's life. Framework, notification and runtime calls arrive on the main thread; session
// state changes arrive on any thread and are applied on the main queue, and only when they come
// from the current session. The delegate hears on the main thread.
#include <Nexel/QVNexelSession.h>
#include <Nexel/QVNexelSessionEnvironment.h>

#include <Platform/Base/KeyValueObserving.h>
#include <Platform/Base/NotificationCenter.h>
#include <Platform/Device/JXManager.h>
#include <RuntimeSystem_v2/QVRuntimeObjectObserver.h>
#include <Nexel/QVNexelState.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVNexelService;


class QVNexelSesssionManagerDelegate {
public:
    virtual ~QVNexelSesssionManagerDelegate() = default;
    virtual void nexelStateDidChange(QVNexelState state) = 0;
};

// What the manager asks beyond the session's environment: the driver installer's switch (the
// coordinator's setKextEnabled) and the modal critical-error alert (message, informative text).
struct QVNexelSessionManagerEnvironment {
    QVNexelSessionEnvironment session = QVNexelSessionEnvironment::standard();
    std::function<void(bool enabled, std::function<void(const JXResult&)> completion)> setKextEnabled;
    std::function<void(const std::string& message, const std::string& informativeText)> showCriticalError;
};

class QVNexelSessionManager final : public JXManagerObserver,
                                    public QVRuntimeObjectObserver,
                                    public QVNexelSessionDelegate,
                                    public Platform::KeyValueObservable,
                                    public std::enable_shared_from_this<QVNexelSessionManager> {
    struct Private {};

public:
    static std::shared_ptr<QVNexelSessionManager> managerWithDelegateNexelService(
        const std::shared_ptr<QVNexelSesssionManagerDelegate>& delegate, const std::shared_ptr<QVNexelService>& nexelService,
        QVNexelSessionManagerEnvironment environment = {});
    QVNexelSessionManager(Private, QVNexelSessionManagerEnvironment environment);
    ~QVNexelSessionManager() override;

    QVNexelState state() const { return state_; }
    const std::shared_ptr<QVNexelSession>& session() const { return session_; }
    std::shared_ptr<QVNexelService> nexelService() const { return nexelService_.lock(); }
    bool devicePlugged() const { return devicePlugged_; }
    bool displayStreamable() const { return displayStreamable_; }
    std::shared_ptr<QVNexelSesssionManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<QVNexelSesssionManagerDelegate>& delegate) { delegate_ = delegate; }

    // Switches the driver, then (on success) re-enables the display in that mode and, once it is
    // back, stores the choice for the tablet's screen size. The handler hears the driver step's
    // outcome as soon as the enable was asked for, on the thread that completed the driver step.
    void setRetinaEnabledCompletionHandler(bool enabled, std::function<void(bool, std::optional<QVError>)> handler);

    void nexelManagerDeviceDidPlug(JXManager& manager, const std::shared_ptr<JXDeviceProxy>& device) override;
    void nexelManagerDeviceDidUnplug(JXManager& manager, const std::shared_ptr<JXDeviceProxy>& device) override;
    void nexelManagerCriticalError(JXManager& manager, const QVError& error) override;
    void nexelSessionDidChangeState(QVNexelSession& session, QVNexelSessionState state) override;
    void runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>& object) override;
    void hostDidConnect();
    void hostDidDisconnect();
    void applicationWillTerminate();

private:
    void boot(const std::shared_ptr<QVNexelService>& nexelService);
    void setState(QVNexelState state);
    void setDevicePlugged(bool plugged);
    void setDisplayStreamable(bool streamable);
    void applySessionState(QVNexelSessionState state);

    const QVNexelSessionManagerEnvironment environment_;
    std::weak_ptr<QVNexelSesssionManagerDelegate> delegate_;
    std::weak_ptr<QVNexelService> nexelService_;
    std::shared_ptr<QVNexelSession> session_;
    QVNexelState state_ = QVNexelStateNoDevice;
    bool devicePlugged_ = false;
    bool displayStreamable_ = false;
    std::vector<std::unique_ptr<Platform::NotificationObservation>> observations_;
};
