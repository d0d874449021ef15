// Waiting on descriptors: interruptions are retried, lasting errors end the wait.
#include <Platform/Base/Poll.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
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
    // Interrupt the wait several times; each signal is counted once its handler ran.
    for (int sent = 0; sent < 3;) {
        if (gSignals.load() == sent) {
            pthread_kill(waiter.native_handle(), SIGUSR1);
            while (gSignals.load() == sent) std::this_thread::yield();
            ++sent;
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
