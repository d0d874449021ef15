#include <Codec/QVMeter.h>

#include <DravelCodec/TileScheduler.h>
#include <Platform/Base/Clock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

QVCompressedTile* makeTile(uint64_t length, uint32_t messageID) {
    auto* tile = static_cast<QVCompressedTile*>(std::malloc(sizeof(QVCompressedTile)));
    tile->data = static_cast<uint8_t*>(std::malloc(length));
    std::memset(tile->data, static_cast<int>(messageID & 0xff), length);
    tile->length = length;
    tile->messageID = messageID;
    return tile;
}

// Polls with a real-time bound; the meter's progress does not depend on the virtual clock here.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// One queue, a virtual clock and a recording send path.
class MeterFixture : public ::testing::Test {
protected:
    struct Sent {
        uint32_t ID;
        uint64_t length;
        uint8_t firstByte;
        Platform::Clock::TimePoint time;
    };

    void TearDown() override {
        meter.reset();  // closes the queue and frees what it still holds
        QVBoundedQueue_Free(queue);
    }

    QVMeter::Options options() {
        QVMeter::Options o;
        o.clock = clock;
        o.send = [this](const std::shared_ptr<QVWriteData>& message, QVError* error) {
            std::lock_guard<std::mutex> lock(mutex);
            sent.push_back({message->ID(), message->length(), message->length() ? message->bytes()[0] : uint8_t(0),
                            clock->now()});
            if (failSends) QVSetError(error, "Test", 1, "refused");
            return !failSends;
        };
        return o;
    }

    void makeMeter(std::shared_ptr<QVRateControl> control = nullptr) {
        meter = std::make_unique<QVMeter>(nullptr, queue, std::move(control), options());
    }

    size_t sentCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return sent.size();
    }
    std::vector<Sent> sentCopy() {
        std::lock_guard<std::mutex> lock(mutex);
        return sent;
    }

    std::shared_ptr<Platform::VirtualClock> clock = std::make_shared<Platform::VirtualClock>();
    QVBoundedQueue* queue = QVBoundedQueue_New(8);
    std::unique_ptr<QVMeter> meter;
    std::mutex mutex;
    std::vector<Sent> sent;
    bool failSends = false;  // set before start
};

TEST_F(MeterFixture, SendsEachTileWithItsIdentifierOnANamedThread) {
    failSends = true;  // a failed send still frees the tile and goes on
    makeMeter();
    for (uint32_t id : {0x0102u, 0x0305u, 0x0a0bu}) ASSERT_TRUE(QVBoundedQueue_Enqueue(queue, makeTile(1000, id)));
    meter->start();
    ASSERT_TRUE(eventually([&] { return sentCount() == 3; }));
    const auto s = sentCopy();
    EXPECT_EQ(s[0].ID, 0x0102u);
    EXPECT_EQ(s[1].ID, 0x0305u);
    EXPECT_EQ(s[2].ID, 0x0a0bu);
    EXPECT_EQ(s[1].length, 1000u);
    EXPECT_EQ(s[1].firstByte, 0x05);
    const std::string name = meter->threadName();
    ASSERT_EQ(name.rfind("QVMeter-", 0), 0u) << name;
    // The counter is process-wide: the next meter thread carries the next number.
    QVBoundedQueue* other = QVBoundedQueue_New(1);
    {
        QVMeter second(nullptr, other, nullptr, options());
        second.start();
        ASSERT_TRUE(eventually([&] { return !second.threadName().empty(); }));
        EXPECT_EQ(second.threadName(), "QVMeter-" + std::to_string(std::stoi(name.substr(8)) + 1));
    }
    QVBoundedQueue_Free(other);
}

TEST_F(MeterFixture, HeldTileSleepsOneIntervalOnTheClockAndLeavesFirst) {
    makeMeter();
    ASSERT_TRUE(QVBoundedQueue_Enqueue(queue, makeTile(5'000, 1)));
    ASSERT_TRUE(QVBoundedQueue_Enqueue(queue, makeTile(6'946, 2)));
    const auto start = clock->now();
    meter->start();
    // The second tile is taken and held: the clock has not moved, so the interval ends at
    // start + 16,666 us whenever the thread got there.
    ASSERT_TRUE(eventually([&] { return sentCount() == 1 && QVBoundedQueue_Count(queue) == 0; }));
    ASSERT_TRUE(QVBoundedQueue_Enqueue(queue, makeTile(100, 3)));
    clock->advance(16'665us);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sentCount(), 1u);
    clock->advance(1us);
    ASSERT_TRUE(eventually([&] { return sentCount() == 3; }));
    const auto s = sentCopy();
    EXPECT_EQ(s[0].time, start);
    EXPECT_EQ(s[1].ID, 2u);  // the held tile goes first in the new interval
    EXPECT_EQ(s[1].time, start + 16'666us);
    EXPECT_EQ(s[2].ID, 3u);
}

// The Kalman rate control decides every 1/180 s: a meter holding a tile until its interval ends
// still asks it whenever a decision falls due, and the tile still waits for the interval's end.
TEST_F(MeterFixture, HoldingMeterAsksTheRateControlWheneverADecisionIsDue) {
    QVRateControl::Options controlOptions;
    controlOptions.kalman.runner = DravelStateMachine::Runner::Manual;
    auto control = QVRateControl::create(controlOptions);
    control->setRateControlMode(0);
    makeMeter(control);
    ASSERT_TRUE(QVBoundedQueue_Enqueue(queue, makeTile(10'000, 1)));
    ASSERT_TRUE(QVBoundedQueue_Enqueue(queue, makeTile(10'000, 2)));  // more than is left of 11,946
    const auto start = clock->now();
    const auto at = [&](std::chrono::microseconds offset) {
        return std::chrono::duration<double>((start + offset).time_since_epoch()).count();
    };
    meter->start();
    ASSERT_TRUE(eventually([&] { return sentCount() == 1 && control->lastDecisionTime() == at(0us); }));
    clock->advance(6ms);
    ASSERT_TRUE(eventually([&] { return control->lastDecisionTime() == at(6000us); }));
    clock->advance(6ms);
    ASSERT_TRUE(eventually([&] { return control->lastDecisionTime() == at(12000us); }));
    EXPECT_EQ(sentCount(), 1u);
    clock->advance(4666us);
    ASSERT_TRUE(eventually([&] { return sentCount() == 2; }));
    EXPECT_EQ(sentCopy()[1].time, start + 16'666us);
}

TEST_F(MeterFixture, StopWakesASleepingMeterWhichKeepsItsHeldTileUntilDestroyed) {
    makeMeter();
    ASSERT_TRUE(QVBoundedQueue_Enqueue(queue, makeTile(11'000, 1)));
    ASSERT_TRUE(QVBoundedQueue_Enqueue(queue, makeTile(11'000, 2)));
    ASSERT_TRUE(QVBoundedQueue_Enqueue(queue, makeTile(11'000, 3)));
    meter->start();
    // One dequeue took all three: tile 2 is held, tile 3 waits behind it in the meter.
    ASSERT_TRUE(eventually([&] { return sentCount() == 1 && QVBoundedQueue_Count(queue) == 0; }));
    meter->stop();  // the clock never moves: only the stop can end the sleep
    ASSERT_TRUE(eventually([&] { return !meter->isRunning(); }));
    EXPECT_EQ(sentCount(), 1u);
    // Restarted, the held tile still goes first.
    meter->start();
    clock->advance(20ms);
    ASSERT_TRUE(eventually([&] { return sentCount() >= 2; }));  // tile 3 may follow at once
    EXPECT_EQ(sentCopy()[1].ID, 2u);
    // Tile 3 may still be held or queued when the fixture destroys the meter: freed either way.
}

TEST_F(MeterFixture, TakesEverythingWaitingInOneDequeueAndSendsItInOrder) {
    makeMeter();
    // 5,000 bytes fit the first interval; the rest are paced, one interval each.
    for (uint32_t id = 1; id <= 6; ++id) ASSERT_TRUE(QVBoundedQueue_Enqueue(queue, makeTile(id == 1 ? 5'000 : 11'000, id)));
    meter->start();
    ASSERT_TRUE(eventually([&] { return sentCount() == 1; }));
    EXPECT_EQ(QVBoundedQueue_Count(queue), 0u) << "the waiting tiles left the queue together";
    EXPECT_EQ(QVBoundedQueue_Stats(queue).consumerWaits, 0u);
    // Taken and not sent: what waits in the meter itself.
    EXPECT_TRUE(eventually([&] { return meter->waitingBytes() == 5 * 11'000; })) << meter->waitingBytes();
    EXPECT_EQ(meter->sentTiles(), 1u);
    EXPECT_EQ(meter->sentBytes(), 5'000u);
    // Room again for a producer: its tiles follow the taken ones.
    ASSERT_TRUE(QVBoundedQueue_Enqueue(queue, makeTile(100, 7)));
    for (int interval = 0; interval < 8 && sentCount() < 7; ++interval) {
        const size_t before = sentCount();
        clock->advance(16'667us);
        ASSERT_TRUE(eventually([&] { return sentCount() > before; })) << interval;
    }
    ASSERT_TRUE(eventually([&] { return sentCount() == 7; }));
    std::vector<uint32_t> ids;
    for (const auto& t : sentCopy()) ids.push_back(t.ID);
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(eventually([&] { return meter->waitingBytes() == 0; })) << meter->waitingBytes();
    EXPECT_EQ(meter->sentTiles(), 7u);
    EXPECT_EQ(meter->sentBytes(), 5'000u + 5 * 11'000u + 100u);
}

TEST_F(MeterFixture, ClosingTheQueueWakesAMeterWaitingForATile) {
    makeMeter();
    meter->start();
    ASSERT_TRUE(eventually([&] { return !meter->threadName().empty(); }));
    meter->stop();  // noticed only once the dequeue returns
    QVBoundedQueue_Close(queue);
    EXPECT_TRUE(eventually([&] { return !meter->isRunning(); }));
}

TEST_F(MeterFixture, DestructionEndsAWaitingMeterAndFreesWhatIsLeft) {
    makeMeter();
    meter->start();
    ASSERT_TRUE(eventually([&] { return !meter->threadName().empty(); }));
    meter.reset();  // blocked in the dequeue: destruction closes the queue
    // A meter that never ran leaves nothing behind either.
    ASSERT_TRUE(QVBoundedQueue_IsClosed(queue));
    QVBoundedQueue* second = QVBoundedQueue_New(4);
    ASSERT_TRUE(QVBoundedQueue_Enqueue(second, makeTile(10, 1)));
    { QVMeter idle(nullptr, second, nullptr, options()); }
    EXPECT_EQ(QVBoundedQueue_Count(second), 0u);
    QVBoundedQueue_Free(second);
}

TEST_F(MeterFixture, RateStepStoresTheRateControlsRateAndManualModeOverridesIt) {
    QVRateControl::Options controlOptions;
    controlOptions.kalman.runner = DravelStateMachine::Runner::Manual;
    auto control = QVRateControl::create(controlOptions);
    control->setMaxThroughput(104'857'600);
    control->setRateControlMode(0);
    control->setMeteredThroughput(2'000'000.7);
    makeMeter(control);
    EXPECT_EQ(meter->bytesPerSecond(), 716'800);
    ASSERT_TRUE(QVBoundedQueue_Enqueue(queue, makeTile(100, 1)));
    meter->start();
    ASSERT_TRUE(eventually([&] { return meter->bytesPerSecond() != 716'800; }));
    EXPECT_EQ(meter->bytesPerSecond(),
              QVMeterCore::pacedBytesPerSecond(static_cast<int64_t>(control->meteredThroughput())));
    // The scheduler takes the callback as it is.
    const Codec::TileScheduler::BytesPerSecondCallback callback = QVMeterBytesPerSecondCallback;
    EXPECT_EQ(callback(meter.get()), static_cast<uint64_t>(meter->bytesPerSecond()));

    control->setRateControlMode(QVRateControlModeManual);
    EXPECT_EQ(meter->bytesPerSecond(), 102'400);  // manual rate not set yet: the floor
    meter->setManualRateControlBytesPerSecond(QVMeterCore::manualBytesPerSecond(3'000));
    EXPECT_EQ(meter->bytesPerSecond(), 3'000'000);
    EXPECT_EQ(meter->maxBytesPerInterval(), 50'000);
    EXPECT_EQ(QVMeterBytesPerSecondCallback(meter.get()), 3'000'000ul);
    // A rate control that answers nothing sensible leaves the meter at the floor.
    control->setRateControlMode(0);
    meter->setBytesPerSecond(-1);
    EXPECT_EQ(meter->bytesPerSecond(), 102'400);
    EXPECT_EQ(QVMeterBytesPerSecondCallback(meter.get()), 102'400ul);
}

}  // namespace
