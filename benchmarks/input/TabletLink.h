#pragma once
// The input benchmarks' link: the Mac's event service on channel 5 of a server host on loopback,
// the runtime tablet (a process of its own) connected to it, and an engine rendering to the
// benchmark's units.
#include "InputLatency.h"

#include <QVTestSupport/AcceptingHostDelegate.h>
#include <QVTestSupport/MainLoopWait.h>
#include <QVTestSupport/TabletProcess.h>
#include <QVTestSupport/TempFolder.h>

#include <CorvexKit/QVHost.h>
#include <CorvexKit/QVNetServerInterface.h>
#include <Event/QVEventRenderingEngine.h>
#include <Event/QVEventService.h>

#include <Platform/Net/NetService.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace input_bench {

// The Mac's event service on channel 5 of a host whose listener the runtime tablet (a process of
// its own) connects to, with an engine rendering to the given units.
template <class Service>
struct TabletLink {
    // pin: the Mac side onto one core (benchCore()).
    explicit TabletLink(std::vector<std::shared_ptr<QVEventRenderUnit>> units, bool pin = true) {
        Platform::Net::setNetServiceBackend(Platform::Net::NetServiceBackend::memory);
        net = QVNetServerInterface::initWithPortServiceName(0, "input-benchmark");
        host = QVHost::hostWithInterfacesRole({net}, QVPeerRoleServer);
        host->setDelegate(delegate);
        service = QVService::serverServiceWithChannel<Service>(host->channelForNumber(QVChannelEvent));
        engine->setEventService(service);
        engine->setRenderingUnits(std::move(units));
        net->setEnabled(true);
        tablet = std::make_unique<TabletProcess>(QV_RUNTIME_TEST_TABLET, net->listenerSocket()->localPort(), config.path());
        // The tablet runs on the cores it was started with; the Mac side on one of them.
        if (pin) pinProcessToCore(benchCore());
        connected = tablet->waitFor("\"connected\"") && runMainLoopUntil([&] { return service->srcStream() != nullptr; });
    }
    ~TabletLink() {
        tablet->goAway();
        host->disconnect();
        runMainLoopUntil([&] { return !host->isConnected(); }, std::chrono::seconds(5));
        net->stopListener();
        engine->setEventService(nullptr);
        Platform::Net::setNetServiceBackend(std::nullopt);
    }
    // Sends a 240 Hz stream of count pen drags; true once the tablet sent the last and done().
    bool stream(long count, const std::function<bool()>& done) {
        tablet->send(R"({"cmd":"events-stream","hz":240,"type":2,"count":)" + std::to_string(count) + "}");
        return tablet->waitFor("events-stream-done", std::chrono::seconds(count / 100 + 30)) &&
               runMainLoopUntil(done, std::chrono::seconds(10));
    }

    TempFolder config;
    std::shared_ptr<AcceptingHostDelegate> delegate = std::make_shared<AcceptingHostDelegate>();
    std::shared_ptr<QVNetServerInterface> net;
    std::shared_ptr<QVHost> host;
    std::shared_ptr<Service> service;
    std::shared_ptr<QVEventRenderingEngine> engine = QVEventRenderingEngine::engine();
    std::unique_ptr<TabletProcess> tablet;
    bool connected = false;
};

}  // namespace input_bench
