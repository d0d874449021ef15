// The video service's rate control on a real host: a USB session joining a live network session
// and leaving it again restarts the rate from the new interface's starting rate, once per change.
#include "host/HostTestSupport.h"

#include <Codec/QVVideoEncoderService.h>
#include <RateControl/QVKalmanFilter.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace host_test;

constexpr double kMarker = 777000;  // a rate no interface starts from

struct VideoOnHost : ::testing::Test {
    std::shared_ptr<FakeInterface> usb = std::make_shared<FakeInterface>(false);
    std::shared_ptr<FakeInterface> net = std::make_shared<FakeInterface>(true);
    std::shared_ptr<QVHost> host;
    std::shared_ptr<QVVideoEncoderService> service;

    void SetUp() override {
        host = QVHost::hostWithInterfacesRole({usb, net}, QVPeerRoleServer);
        usb->setEnabled(true);
        net->setEnabled(true);
        QVVideoEncoderService::Options options;
        options.meter.send = [](const std::shared_ptr<QVWriteData>&, QVError*) { return true; };
        service = QVService::serverServiceWithChannel<QVVideoEncoderService>(host->channelForNumber(6), options);
        service->setRateControlMode(0);  // as the runtime binding's first push does
    }
    void TearDown() override {
        host->disconnect();
        runMainUntil([&] { return !host->isConnected(); });
        drainPulse();
        drainMain();
        service.reset();
    }

    QVRateControl& rateControl() { return *service->rateControl(); }
    std::shared_ptr<QVKalmanFilter> kalman() {
        return std::dynamic_pointer_cast<QVKalmanFilter>(rateControl().algorithm());
    }
    // Marks the rate, lets action change the interface, waits for the restart at start and checks
    // that nothing restarts the rate a second time.
    void expectOneRestart(const std::function<void()>& action, double start, QVRateControlInterface interface) {
        rateControl().setMeteredThroughput(kMarker);
        action();
        ASSERT_TRUE(runMainUntil([&] { return rateControl().meteredThroughput() == start; }));
        drainPulse();
        drainMain();
        EXPECT_EQ(service->rateControlInterface(), interface);
        rateControl().setMeteredThroughput(kMarker);
        drainPulse();
        drainMain();
        EXPECT_EQ(rateControl().meteredThroughput(), kMarker) << "restarted twice";
    }
};

TEST_F(VideoOnHost, UsbJoiningAndLeavingANetworkSessionSwitchesTheRateControlOnceEach) {
    EXPECT_EQ(service->rateControlInterface(), QVRateControlInterfaceNetwork);
    EXPECT_EQ(rateControl().meteredThroughput(), 1024000);

    Link netLink = makeLink(true);
    expectOneRestart([&] { ASSERT_TRUE(connectLink(netLink, *net, nullptr)); }, 1024000,
                     QVRateControlInterfaceNetwork);
    EXPECT_FALSE(kalman()->usbConfigActive());

    Link usbLink = makeLink(false);
    expectOneRestart([&] { ASSERT_TRUE(connectLink(usbLink, *usb, nullptr)); }, 26214400, QVRateControlInterfaceUsb);
    EXPECT_TRUE(kalman()->usbConfigActive());
    EXPECT_EQ(kalman()->stateMachineParameters().initialThroughput, 26214400);
    EXPECT_EQ(kalman()->stateMachineParameters().linkSpeed, 0);

    expectOneRestart([&] { usbLink.server->cancel(); }, 1024000, QVRateControlInterfaceNetwork);
    EXPECT_FALSE(kalman()->usbConfigActive());
    EXPECT_EQ(kalman()->stateMachineParameters().initialThroughput, 1024000);
}

// The service may go on another thread while the main thread handles a change of interface.
TEST_F(VideoOnHost, ServiceReleasedOffTheMainThreadLeavesTheRateControlWithoutItsProbe) {
    auto control = service->rateControl();
    std::thread([&] { service.reset(); }).join();
    control->setMeteredThroughput(kMarker);
    Platform::NotificationCenter::defaultCenter().post(QVHostPrimaryInterfaceDidChangeNotification);
    EXPECT_EQ(control->meteredThroughput(), 1024000);
}

}  // namespace
