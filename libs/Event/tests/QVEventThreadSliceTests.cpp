// The threads that wake for tablet events ask for a short scheduler slice: the service's receiving
// thread on its first datagrams, the rendering thread when the engine observes a service.
#include <Event/QVEventRenderingEngine.h>
#include <Event/QVEventService.h>
#include <Event/QVEventThreadSlice.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

namespace {

// What a fresh thread reports before and after running the function.
std::pair<std::optional<std::chrono::microseconds>, std::optional<std::chrono::microseconds>> sliceAround(
    const std::function<void()>& function) {
    std::pair<std::optional<std::chrono::microseconds>, std::optional<std::chrono::microseconds>> slices;
    std::thread([&] {
        slices.first = QVCurrentSchedulerSlice();
        function();
        slices.second = QVCurrentSchedulerSlice();
    }).join();
    return slices;
}

bool kernelTakesSlices() {
    bool taken = false;
    std::thread([&] { taken = QVRequestShortSchedulerSlice(); }).join();
    return taken;
}

TEST(EventThreadSlice, ReceivingAndRenderingThreadsAskForAShortSlice) {
    if (!kernelTakesSlices()) GTEST_SKIP() << "this kernel keeps one slice for ordinary threads (before Linux 6.12)";
    auto service = std::make_shared<QVEventService>();
    const auto received = sliceAround([&] { service->dgramDidReceiveMessagesType({}, QVEventServiceEvents); });
    EXPECT_NE(received.first, QVEventThreadSlice);
    EXPECT_EQ(received.second, QVEventThreadSlice);

    auto engine = QVEventRenderingEngine::engine();
    const auto rendering = sliceAround([&] {
        engine->setEventService(service);
        engine->setEventService(nullptr);
    });
    EXPECT_NE(rendering.first, QVEventThreadSlice);
    EXPECT_EQ(rendering.second, QVEventThreadSlice);

    // Clearing the service asks for nothing.
    EXPECT_NE(sliceAround([&] { engine->setEventService(nullptr); }).second, QVEventThreadSlice);
}

}  // namespace
