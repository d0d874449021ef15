// Waiting on descriptors: interruptions are retried, lasting errors end the wait.
#include <Platform/Base/Poll.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace {

std::atomic<int> gSignals{0};
void countSignal(int) {
    gSignals.fetch_add(1);
}

TEST(PollUntilReady, ALastingErrorEndsTheWait) {
    // The kernel cannot read the descriptor set (a page no one may touch): the same error on every
    // call.
    void* page = mmap(nullptr, size_t(sysconf(_SC_PAGESIZE)), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    errno = 0;
    EXPECT_EQ(Platform::pollUntilReady(static_cast<pollfd*>(page), 2), -1);
    EXPECT_EQ(errno, EFAULT);
    munmap(page, size_t(sysconf(_SC_PAGESIZE)));
}

TEST(PollUntilReady, InterruptionsAreRetriedUntilReady) {
    struct sigaction action {};
    struct sigaction old {};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // poll() is never restarted by the kernel anyway
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
    const int fd = eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::atomic<int> result{-2};
    std::thread waiter([&] {
        pollfd entry{fd, POLLIN, 0};
        result = Platform::pollUntilReady(&entry, 1);
    });
    // Interrupt the wait several times. A signal that lands before the waiter blocks may be held
    // back until its next call (the thread sanitizer defers handlers), so one that has not run
    // within a few milliseconds is sent again.
    for (int handled = 1; handled <= 3; ++handled) {
        while (gSignals.load() < handled) {
            pthread_kill(waiter.native_handle(), SIGUSR1);
            for (int i = 0; i < 20 && gSignals.load() < handled; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_EQ(result.load(), -2);  // still waiting
    const uint64_t one = 1;
    ASSERT_EQ(write(fd, &one, sizeof one), ssize_t(sizeof one));
    waiter.join();
    EXPECT_EQ(result.load(), 1);
    close(fd);
    sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
