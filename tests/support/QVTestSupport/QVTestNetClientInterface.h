#pragma once
// The tablet's network interface for tests: sessions that connect out to a Mac's listener on
// the loopback address. A network interface for the host's transport type; noSessions also
// calls the given hook (the tablet program reports the end of a connection attempt with it).
#include <QVTestSupport/QVTestNetClientSession.h>

#include <CorvexKit/QVInterface.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

class QVTestNetClientInterface : public QVInterface {
public:
    explicit QVTestNetClientInterface(std::function<void()> onNoSessions = {}) : onNoSessions_(std::move(onNoSessions)) {
        setName("Wireless");
    }
    bool isNetInterface() const override { return true; }
    const char* className() const override { return "QVTestNetClientInterface"; }

    bool connectToPort(uint16_t port) { return addSession(std::make_shared<QVTestNetClientSession>(port)); }

    void noSessions() override {
        QVInterface::noSessions();
        if (onNoSessions_) onNoSessions_();
    }

private:
    std::function<void()> onNoSessions_;
};
