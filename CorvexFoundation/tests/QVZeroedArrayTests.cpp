#include <CorvexFoundation/QVZeroedArray.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct Entry {
    uint32_t number = 0;
    uint16_t length = 0;
    uint64_t count = 0;
};

TEST(QVZeroedArray, ElementsStartAtTheirDefaultAndKeepWhatIsWritten) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{60000}}) {
        QVZeroedArray<Entry> ring(count);
        EXPECT_EQ(ring.size(), count);
        for (std::size_t i = 0; i < count; i += 997) {
            EXPECT_EQ(ring[i].number, 0u);
            EXPECT_EQ(ring[i].length, 0u);
            EXPECT_EQ(ring[i].count, 0u);
        }
        if (count == 0) continue;
        ring[count - 1] = Entry{7, 8, 9};
        const QVZeroedArray<Entry>& view = ring;
        EXPECT_EQ(view[count - 1].number, 7u);
        EXPECT_EQ(view[count - 1].count, 9u);
        EXPECT_EQ(view[0].number, count == 1 ? 7u : 0u);
    }
}

}  // namespace
