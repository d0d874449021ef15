// The codec's Huffman and quantiser tables are process-wide. A service may be destroyed on
// another thread (the pulse thread holding the last reference) while a new one is made and
// started; and one service going away must leave the tables of another that still streams.
#include "../video/VideoServiceTestSupport.h"

#include <Codec/QVCodecTableLease.h>

#include <thread>

namespace {

using namespace video_test;

TEST_F(VideoServiceFixture, ServiceDroppedOnAnotherThreadWhileAnotherStarts) {
    for (int round = 0; round < 6; ++round) {
        deliver(0, {plistPayload(Platform::Plist::Dictionary{
                       {"size", Platform::Plist::Value("{1280, 800}")}, {"scale", Platform::Plist::Value(1.0)}})});
        deliver(2, {{}});
        auto stream = factory->lastStream();
        ASSERT_TRUE(stream);
        stream->pushSolidFrame(0x203040 + uint32_t(round));
        // The old service's last reference goes on a thread of its own, as on the pulse thread.
        std::thread pulse([old = std::move(service)]() mutable { old.reset(); });
        makeService();
        service->start();
        pulse.join();
        ASSERT_TRUE(service->isRunning());
        EXPECT_EQ(QVCodecTableLease::count(), 1u);
    }
}

TEST_F(VideoServiceFixture, AServiceGoingAwayLeavesTheTablesOfAnotherThatStreams) {
    auto first = std::move(service);
    makeService();
    EXPECT_EQ(QVCodecTableLease::count(), 2u);
    first.reset();
    EXPECT_EQ(QVCodecTableLease::count(), 1u);
    deliver(0, {plistPayload(Platform::Plist::Dictionary{
                   {"size", Platform::Plist::Value("{1280, 800}")}, {"scale", Platform::Plist::Value(1.0)}})});
    deliver(2, {{}});
    auto stream = factory->lastStream();
    ASSERT_TRUE(stream);
    uint32_t color = 0x102030;
    ASSERT_TRUE(runMainLoopUntil([&] {
        stream->pushSolidFrame(color += 0x010101);
        return tileCount() >= 1;
    }));
    service.reset();
    EXPECT_EQ(QVCodecTableLease::count(), 0u);
}

}  // namespace
