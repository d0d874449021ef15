// The loss handler runs on a receive thread while the main thread starts and stops the service,
// replacing and dropping the resend queue under it.
#include "../video/VideoServiceTestSupport.h"

#include <thread>

namespace {

using namespace video_test;

TEST_F(VideoServiceFixture, LossHandlerRacesStartAndStop) {
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        uint32_t n = 0;
        while (!done.load()) {
            uint32_t IDs[64];
            for (auto& id : IDs) id = (n++ * 2654435761u) & 0x1f1f;
            lose({std::begin(IDs), std::end(IDs)});
        }
    });
    for (int i = 0; i < 8; ++i) {
        service->start();
        EXPECT_LE(service->droppedTileCount(), 20u * 13u);
        service->stop();
    }
    done = true;
    receiver.join();
    EXPECT_EQ(service->droppedTileCount(), 0u);
    EXPECT_EQ(handshakes(), 8u);
}

}  // namespace
