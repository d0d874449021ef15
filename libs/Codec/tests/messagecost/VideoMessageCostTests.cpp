// A few hundred bytes from the tablet must not make the Mac build a huge value before refusing
// it: a binary property list whose shared references expand exponentially is refused before its
// expansion is built. Every allocation of this thread is counted while a message is read.
#include <Codec/QVVideoServiceMessage.h>

#include <QVTestSupport/ExpandingPlist.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {

thread_local bool counting = false;
thread_local size_t allocatedBytes = 0;

}  // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    if (counting) allocatedBytes += size;
    return p;
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

TEST(VideoMessageCost, ExpandingMessagesAreRefusedBeforeTheirExpansionIsBuilt) {
    // 2^40 values are beyond any reader's bound; 2^19 only beyond the bound of every channel's
    // payload (a general-purpose reader builds them).
    for (uint8_t levels : {40, 19}) {
        const auto payload = qv_test::expandingPlistPayload(levels);
        ASSERT_FALSE(payload.empty());
        ASSERT_LT(payload.size(), 400u);
        for (uint8_t type : {QVVideoServiceClientInit, QVVideoServiceClientResize, QVVideoServiceClientSetComputeMode,
                             QVVideoServiceClientSetEngineVersion}) {
            SCOPED_TRACE(testing::Message() << int(levels) << " levels, type " << int(type));
            allocatedBytes = 0;
            counting = true;
            const auto request = QVVideoServiceParseMessage(type, payload);
            counting = false;
            EXPECT_EQ(request.kind, QVVideoServiceRequest::Kind::refuse);
            EXPECT_EQ(request.refusal, "payload is not a property list");
            // The decompression's buffer (64 KiB) and bookkeeping for the list's few objects,
            // nothing of the expansion.
            EXPECT_LT(allocatedBytes, 128u << 10);
        }
    }
}

}  // namespace
