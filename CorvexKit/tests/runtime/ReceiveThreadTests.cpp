#include "TransportTestSupport.h"

#include <CorvexKit/QVStreamSocketRunTime.h>
#include <CorvexKit/QVWorkerThread.h>

#include <gtest/gtest.h>

#include <mutex>

using namespace transport_test;
using namespace std::chrono_literals;

// The receive thread decides whether to pause by asking isCurrent(): it must hold from the very
// first statement of the body, before start() has returned to the starting thread. A race that
// loses only now and then, so many starts.
TEST(QVWorkerThread, IsCurrentFromTheFirstStatementOfTheBody) {
    int misses = 0;
    for (int i = 0; i < 300; ++i) {
        QVWorkerThread worker;
        bool current = false;
        worker.start([&](const QVWorkerThread::Alive&) { current = worker.isCurrent(); });
        ASSERT_TRUE(worker.join());
        misses += current ? 0 : 1;
        EXPECT_FALSE(worker.isCurrent());
    }
    EXPECT_EQ(misses, 0);
}

namespace {

struct CountingDelegate : QVSocketRunTimeDelegate {
    std::mutex mutex;
    size_t errors = 0;
    void socketRunTimeRecvFailedWithError(QVSocketRunTime&, const QVError&) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++errors;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return errors;
    }
};

}  // namespace

// Every receive on a stream whose peer closed fails at once: the lane reports the first two
// failures and then pauses instead of spinning.
TEST(QVSocketRunTime, LaneWhosePeerClosedReportsTwoErrorsBeforeItsPause) {
    for (int round = 0; round < 20; ++round) {
        auto [socket, peer] = tcpPair();
        ASSERT_TRUE(socket && peer);
        peer->close();
        auto runTime = QVSocketRunTime::runTimeForSocketRole(socket, QVPeerRoleClient);
        auto delegate = std::make_shared<CountingDelegate>();
        runTime->setDelegate(delegate);
        runTime->setReceiveErrorPause(1h);  // ended by close
        runTime->startWithPulse(false);
        ASSERT_TRUE(eventually([&] { return runTime->receiveErrorPauseCount() == 1; })) << round;
        EXPECT_EQ(delegate->count(), 2u) << round;
        runTime->close();
    }
}
