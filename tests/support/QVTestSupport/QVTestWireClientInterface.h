#pragma once
// The tablet's USB interface for tests: a loopback listener standing for the tablet app's main
// USB port (the fake daemon splices the Mac's "Connect" to it) whose thread turns every
// accepted connection into a QVTestWireClientSession. Not a network interface, so a host over
// it reports the USB transport. noSessions also calls the given hook.
// Owned through std::shared_ptr; the destructor (or stopListening) shuts the listener down and
// joins its thread.
#include <QVTestSupport/QVTestWireClientSession.h>

#include <CorvexKit/QVInterface.h>
#include <CorvexKit/QVWireServerInterface.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class QVTestWireClientInterface : public QVInterface {
public:
    explicit QVTestWireClientInterface(std::function<void()> onNoSessions = {})
        : onNoSessions_(std::move(onNoSessions)) {
        setName(QVWireInterfaceName);
    }
    ~QVTestWireClientInterface() override { stopListening(); }
    const char* className() const override { return "QVTestWireClientInterface"; }

    // Opens the main port and starts accepting; its port, or 0 when it cannot listen.
    uint16_t startListening() {
        listener_ = QVTestLoopbackListener("wire-main-listener");
        if (!listener_) return 0;
        std::weak_ptr<QVInterface> weak = weak_from_this();
        thread_ = std::thread([this, weak, listener = listener_] {
            for (;;) {
                auto accepted = listener->acceptWithError();
                if (!accepted) return;
                auto self = weak.lock();
                if (!self) return accepted->close();
                auto session = std::make_shared<QVTestWireClientSession>(accepted, script());
                session->setAccessControl(accessControl_);
                {
                    std::lock_guard<std::mutex> guard(scriptLock_);
                    made_.push_back(session);
                }
                self->addSession(session);
            }
        });
        return listener_->localPort();
    }
    void stopListening() {
        if (!listener_) return;
        listener_->shutdown();
        if (thread_.joinable()) thread_.join();
        listener_->close();
        listener_.reset();
    }

    // What the sessions of later connections do (before or while listening).
    void setScript(QVTestWireClientScript script) {
        std::lock_guard<std::mutex> guard(scriptLock_);
        script_ = std::move(script);
    }
    // The secrets store of its sessions (before startListening); the shared one when none.
    void setAccessControl(std::shared_ptr<QVAccessControl> accessControl) { accessControl_ = std::move(accessControl); }

    // Every session it made, held weakly (a test waits for them to go before it ends).
    std::vector<std::weak_ptr<QVSession>> madeSessions() {
        std::lock_guard<std::mutex> guard(scriptLock_);
        return made_;
    }

    void noSessions() override {
        QVInterface::noSessions();
        if (onNoSessions_) onNoSessions_();
    }

private:
    QVTestWireClientScript script() {
        std::lock_guard<std::mutex> guard(scriptLock_);
        return script_;
    }

    std::function<void()> onNoSessions_;
    std::shared_ptr<QVSocket> listener_;
    std::thread thread_;
    std::mutex scriptLock_;  // also guards made_
    QVTestWireClientScript script_;
    std::vector<std::weak_ptr<QVSession>> made_;
    std::shared_ptr<QVAccessControl> accessControl_;
};
