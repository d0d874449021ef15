#include <DravelGPU/PerformanceProfiler.h>

#include <Platform/Base/Clock.h>
#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace std::chrono_literals;

// Little-endian bytes, written out by hand so the test does not share the writer's encoding.
std::string u32(uint32_t v) {
    return {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
}

constexpr uint32_t kF0 = 0x00000000;     // 0.0f
constexpr uint32_t kF025 = 0x3E800000;   // 0.25f
constexpr uint32_t kF1 = 0x3F800000;     // 1.0f
constexpr uint32_t kF2_5 = 0x40200000;   // 2.5f
constexpr uint32_t kF16 = 0x41800000;    // 16.0f

TEST(PerformanceProfiler, EngineDestroyedBeforeItsFirstFrameWritesFourEmptySeries) {
    TempFolder dir;
    const auto path = dir.path() / "logs" / "trace.bin";
    { PerformanceProfiler profiler(path, {"diff", "copy", "comp", "totl"}); }
    const std::string expected = u32(4) + "diff" + u32(0) + "copy" + u32(0) + "comp" + u32(0) + "totl" + u32(0);
    EXPECT_EQ(readFile(path), expected);
    EXPECT_EQ(expected.size(), 36u);
}

TEST(PerformanceProfiler, ThreeFramesTimedOnAVirtualClock) {
    TempFolder dir;
    const auto path = dir.path() / "trace.bin";
    Platform::VirtualClock clock;
    {
        PerformanceProfiler profiler(path, {"diff", "copy", "comp", "totl"});
        // Each frame: diff 2.5 ms, copy 0.25 ms (0 when nothing changed), comp 1 ms; totl spans all.
        for (int frame = 0; frame < 3; ++frame) {
            const auto start = clock.now();
            clock.advance(2500us);
            const auto diffEnd = clock.now();
            profiler.traceDuration("diff", diffEnd - start);
            const bool changed = frame != 1;
            if (changed) clock.advance(250us);
            const auto copyEnd = clock.now();
            profiler.traceDuration("copy", copyEnd - diffEnd);
            clock.advance(1ms);
            profiler.traceDuration("comp", clock.now() - copyEnd);
            clock.advance(16ms - (clock.now() - start));  // frames 16 ms apart
            profiler.traceDuration("totl", clock.now() - start);
        }
        EXPECT_EQ(profiler.samples("copy"), (std::vector<float>{0.25f, 0.0f, 0.25f}));
    }
    const std::string expected = u32(4) +
                                 "diff" + u32(3) + u32(kF2_5) + u32(kF2_5) + u32(kF2_5) +
                                 "copy" + u32(3) + u32(kF025) + u32(kF0) + u32(kF025) +
                                 "comp" + u32(3) + u32(kF1) + u32(kF1) + u32(kF1) +
                                 "totl" + u32(3) + u32(kF16) + u32(kF16) + u32(kF16);
    EXPECT_EQ(readFile(path), expected);
    EXPECT_EQ(expected.size(), 84u);
}

TEST(PerformanceProfiler, NameNotGivenAtConstructionIsWrittenButNotCounted) {
    TempFolder dir;
    const auto path = dir.path() / "trace.bin";
    PerformanceProfiler profiler(path, {"diff"});
    profiler.trace("diff", 1.0f);
    profiler.trace("wait", 16.0f);
    profiler.trace("wait", 2.5f);
    EXPECT_EQ(profiler.seriesCount(), 1u);
    ASSERT_TRUE(profiler.flushTrace());
    EXPECT_EQ(readFile(path), u32(1) + "diff" + u32(1) + u32(kF1) + "wait" + u32(2) + u32(kF16) + u32(kF2_5));
}

TEST(PerformanceProfiler, FlushReplacesTheFileAndALinkIsNotFollowed) {
    TempFolder dir;
    const auto target = dir.write("elsewhere.txt", "keep me");
    const auto path = dir.path() / "trace.bin";
    std::filesystem::create_symlink(target, path);
    PerformanceProfiler profiler(path, {"diff"});
    profiler.trace("diff", 2.5f);
    ASSERT_TRUE(profiler.flushTrace());
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(readFile(target), "keep me");
    EXPECT_EQ(readFile(path), u32(1) + "diff" + u32(1) + u32(kF2_5));
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A second flush holds every sample so far, in order, and leaves no temporary file behind.
    profiler.trace("diff", 16.0f);
    ASSERT_TRUE(profiler.flushTrace());
    EXPECT_EQ(readFile(path), u32(1) + "diff" + u32(2) + u32(kF2_5) + u32(kF16));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(PerformanceProfiler, UnwritablePlacesFailWithoutEffect) {
    TempFolder dir;
    const auto blocker = dir.write("file", "x");
    PerformanceProfiler underAFile(blocker / "trace.bin", {"diff"});
    EXPECT_FALSE(underAFile.flushTrace());
    PerformanceProfiler noPath("", {"diff"});
    EXPECT_FALSE(noPath.flushTrace());
    EXPECT_EQ(readFile(blocker), "x");
}

TEST(PerformanceProfiler, CaptureTraceLivesInTheUsersLogsFolder) {
    TempFolder dir;
    ScopedEnv state("XDG_STATE_HOME", dir.path().c_str());
    const auto path = QVCaptureTracePath();
    EXPECT_EQ(path, dir.path() / "Quillon" / "dravel_display_trace.bin");
    { PerformanceProfiler profiler(path, {"diff", "copy", "comp", "totl"}); }
    EXPECT_EQ(std::filesystem::file_size(path), 36u);
}

}  // namespace
