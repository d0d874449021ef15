#pragma once
// The Mac's event service and rendering engine on channel 5 of a server host on loopback, with the
// runtime tablet (a process of its own) connected and its event service up; the engine renders to
// one unit of the test's kind.
#include "TabletEvents.h"

#include <QVTestSupport/AcceptingHostDelegate.h>
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TabletHostSession.h>
#include <QVTestSupport/TabletProcess.h>
#include <QVTestSupport/TempFolder.h>

#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVNetServerInterface.h>
#include <CorvexKit/QVSocketRunTime.h>
#include <Event/QVEventRenderingEngine.h>
#include <Event/QVEventService.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace tablet_events {

template <class Unit>
class TabletEventLink : public ::testing::Test {
protected:
    explicit TabletEventLink(const char* serviceName) : serviceName_(serviceName) {}
    void SetUp() override {
        ASSERT_TRUE(makeServerHost(net, host, serviceName_, delegate));
        service = QVService::serverServiceWithChannel<QVEventService>(host->channelForNumber(QVChannelEvent));
        engine->setEventService(service);
        engine->setRenderingUnits({unit});
        net->setEnabled(true);
        startTablet();
    }
    void startTablet() {
        ASSERT_TRUE(startTabletAgainst(tablet, QV_RUNTIME_TEST_TABLET, *net, config.path()));
        ASSERT_TRUE(runMainLoopUntil([&] { return service->srcStream() != nullptr; }));
        ASSERT_TRUE(eventServiceConnected(*tablet));
    }
    void TearDown() override {
        endTabletAndHost(tablet, host, net, [] {
            // Whatever the pulse thread still held of the session is let go.
            std::atomic<bool> pulsed{false};
            QVSocketRunTime::pulseThread().runLoop().post([&pulsed] { pulsed = true; });
            runMainLoopUntil([&] { return pulsed.load(); });
        });
    }

    TempFolder config;
    std::shared_ptr<AcceptingHostDelegate> delegate = std::make_shared<AcceptingHostDelegate>();
    std::shared_ptr<QVNetServerInterface> net;
    std::shared_ptr<QVHost> host;
    std::shared_ptr<QVEventService> service;
    std::shared_ptr<QVEventRenderingEngine> engine = QVEventRenderingEngine::engine();
    std::shared_ptr<Unit> unit = std::make_shared<Unit>();
    std::unique_ptr<TabletProcess> tablet;

private:
    const char* serviceName_;
};

}  // namespace tablet_events
