#pragma once
// Fakes for interface tests: a session that begins without a bootstrap thread (the test drives
// its notices), a delegate that records what the interface tells it, and main-loop helpers.
#include <QVTestSupport/MainLoopWait.h>
#include <CorvexKit/QVInterface.h>
#include <CorvexKit/QVMessageInfo.h>
#include <CorvexKit/QVSession.h>

#include <Platform/Base/RunLoop.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A session whose bootstrap the test plays: begin() only marks it begun.
class FakeSession : public QVSession {
public:
    explicit FakeSession(bool beginSucceeds = true) : QVSession(QVPeerRoleServer), beginSucceeds_(beginSucceeds) {
        setRemoteHost(std::make_shared<QVRemoteHost>());
    }
    bool begin() override {
        if (!beginSucceeds_ || !QVSession::begin()) return false;
        if (onBegin) onBegin(*this);
        return true;
    }
    const char* className() const override { return "FakeSession"; }

    // Runs inside a successful begin(), as a bootstrap thread would start.
    std::function<void(FakeSession&)> onBegin;

private:
    const bool beginSucceeds_;
};

// Records every delegate call (main run loop only, except the pairing question's immediate
// answer, which never reaches a delegate).
class RecordingInterfaceDelegate : public QVInterfaceDelegate {
public:
    explicit RecordingInterfaceDelegate(bool handlesPairing = false) : handlesPairing_(handlesPairing) {}
    // One that answers every pairing question YES at once.
    static std::shared_ptr<RecordingInterfaceDelegate> acceptingPairing() {
        auto delegate = std::make_shared<RecordingInterfaceDelegate>(true);
        delegate->acceptsPairing_ = true;
        return delegate;
    }

    bool interfacePairToRemoteHostCompletionBlock(QVInterface&, const std::shared_ptr<QVRemoteHost>& remoteHost,
                                                  std::function<void(bool)> completion) override {
        events.push_back("pair");
        if (!handlesPairing_) return false;
        pairingHost = remoteHost;
        if (acceptsPairing_) completion(true);
        else pendingCompletion = std::move(completion);
        return true;
    }
    void interfaceRemoteHostCancelledPairing(QVInterface&, const std::shared_ptr<QVRemoteHost>& remoteHost) override {
        events.push_back("cancelledPairing");
        cancelledPairingHosts.push_back(remoteHost);
    }
    void interfaceRemoteHostDeniedPairing(QVInterface&, const std::shared_ptr<QVRemoteHost>&) override {
        events.push_back("deniedPairing");
    }
    void interfaceDidValidateRemoteHost(QVInterface&, const std::shared_ptr<QVRemoteHost>&) override {
        events.push_back("validated");
    }
    bool interfaceDidFailToValidateRemoteHostError(QVInterface&, const std::shared_ptr<QVRemoteHost>&,
                                                   const QVError& error, std::function<void()> dismissed) override {
        events.push_back("failedValidation:" + std::to_string(error.code));
        if (!showsValidationFailures) return false;
        pendingDismissal = std::move(dismissed);
        return true;
    }
    void interfaceConnectionStateDidChange(QVInterface&, int64_t state) override { states.push_back(state); }
    void interfaceDidConnect(QVInterface& interface) override {
        events.push_back("connect");
        activeAtConnect.push_back(interface.activeSession());
    }
    void interfaceDidDisconnect(QVInterface&) override { events.push_back("disconnect"); }

    int count(const std::string& event) const {
        int found = 0;
        for (const auto& e : events) found += e == event;
        return found;
    }

    std::vector<std::string> events;
    std::vector<int64_t> states;
    std::vector<std::shared_ptr<QVSession>> activeAtConnect;
    std::vector<std::shared_ptr<QVRemoteHost>> cancelledPairingHosts;
    std::shared_ptr<QVRemoteHost> pairingHost;
    std::function<void(bool)> pendingCompletion;
    // Whether validation failures are kept on show until the test calls pendingDismissal.
    bool showsValidationFailures = false;
    std::function<void()> pendingDismissal;

private:
    const bool handlesPairing_;
    bool acceptsPairing_ = false;
};

// Runs what the main run loop has queued (also what that work queues in turn).
inline void drainMainLoop() {
    Platform::RunLoop::main().runFor(std::chrono::nanoseconds(0));
}

// Whether a thread of this process has a name starting with prefix (names are cut to 15 bytes).
inline bool processHasThreadNamed(const std::string& prefix) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Runs the main run loop until the bootstrap threads of network sessions (named after their
// classes) have ended, so none outlives the test. Call it once the server interface is gone: a
// Mac session's thread that has not named itself yet still carries the listener thread's name.
inline bool waitForNetSessionThreadsToEnd() {
    return runMainLoopUntil([] {
        return !processHasThreadNamed("QVNetServerSess") && !processHasThreadNamed("QVNetServerInte") &&
               !processHasThreadNamed("QVTestNetClient");
    });
}
