#include "KernelResources.h"
#include "OpenCLTestSupport.h"

#include <DravelGPU/CPUComputeEngine.h>
#include <DravelGPU/OpenCLComputeEngine.h>
#include <DravelGPU/QVTileDiff.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace ComputeEngine;

namespace {

// A BGRA frame with padded rows; the padding holds bytes no engine may look at.
struct TestFrame {
    uint64_t width, height;
    size_t stride;
    std::vector<uint8_t> bytes;

    TestFrame(uint64_t w, uint64_t h, uint32_t seed, size_t padding = 12)
        : width(w), height(h), stride(size_t(w) * 4 + padding), bytes(stride * size_t(h)) {
        // splitmix64: cheap enough for full-HD frames under the sanitizers.
        uint64_t state = seed;
        for (size_t i = 0; i < bytes.size(); i += 8) {
            uint64_t z = (state += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            z ^= z >> 31;
            std::memcpy(bytes.data() + i, &z, std::min<size_t>(8, bytes.size() - i));
        }
    }
    static TestFrame black(uint64_t w, uint64_t h, size_t padding = 12) {
        TestFrame frame(w, h, 0, padding);
        std::fill(frame.bytes.begin(), frame.bytes.end(), 0);
        return frame;
    }
    uint8_t* pixel(uint64_t x, uint64_t y) { return bytes.data() + y * stride + x * 4; }
    FrameView view() const { return {bytes.data(), width, height, stride}; }
};

std::vector<uint32_t> referenceResults(const TestFrame& current, const TestFrame& previous) {
    std::vector<uint32_t> results(size_t((current.width + 63) / 64 * ((current.height + 63) / 64)), 0);
    QVTileDiffScalar({current.bytes.data(), current.stride, previous.bytes.data(), previous.stride, current.width,
                      current.height},
                     results.data());
    return results;
}

std::vector<uint32_t> resultsOf(const GPUComputeEngine& engine) {
    return {engine.hostDiffResultsPtr(), engine.hostDiffResultsPtr() + engine.numTiles()};
}

// One frame through an engine in the capture engine's order; the engine's results, bounds and
// read-back rectangle are kept for comparison.
struct FrameOutcome {
    int status = 0;
    bool found = false;
    DirtyRectBounds bounds;
    std::vector<uint32_t> results;
    std::vector<uint8_t> rectangle;
};

FrameOutcome runFrame(GPUComputeEngine& engine, const TestFrame& frame, bool waitWithQueue) {
    FrameOutcome out;
    out.status = engine.setCurrentFrame(frame.view());
    if (out.status == 0) out.status = engine.setDiffKernelArguments();
    if (out.status == 0) out.status = engine.runDiffKernel();
    out.found = engine.dirtyRectFound();
    if (out.found) {
        out.bounds = engine.getDirtyRectBounds();
        out.results = resultsOf(engine);
        if (waitWithQueue)
            engine.waitForCommandQueue();
        else
            engine.copyDirtyRectToHostBuffer();
        const size_t bytes = size_t(out.bounds.x1 - out.bounds.x0) * 4 * size_t(out.bounds.y1 - out.bounds.y0);
        out.rectangle.assign(engine.hostOutputImagePtr(), engine.hostOutputImagePtr() + bytes);
    } else {
        out.results = resultsOf(engine);
    }
    engine.resetDeviceBuffers();
    return out;
}

std::vector<uint8_t> packedRectangle(const TestFrame& frame, const DirtyRectBounds& r) {
    std::vector<uint8_t> bytes;
    for (uint64_t y = r.y0; y < r.y1; ++y) {
        const uint8_t* row = frame.bytes.data() + y * frame.stride;
        bytes.insert(bytes.end(), row + r.x0 * 4, row + r.x1 * 4);
    }
    return bytes;
}

bool operator==(const DirtyRectBounds& a, const DirtyRectBounds& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string describe(const DirtyRectBounds& b) {
    return "{" + std::to_string(b.tileX0) + "," + std::to_string(b.tileY0) + "," + std::to_string(b.x0) + "," +
           std::to_string(b.y0) + "," + std::to_string(b.x1) + "," + std::to_string(b.y1) + "}";
}

TEST(GPUComputeEngine, GridAndPageAlignedBuffers) {
    struct Case {
        uint64_t width, height, tilesX, tilesY;
        size_t outputBytes, resultBytes;
    };
    const Case cases[] = {
        {1920, 1080, 30, 17, 8355840, 16384},
        {448, 448, 7, 7, 802816, 4096},
        {1921, 1081, 31, 17, 8634368, 20480},
        {1, 1, 1, 1, 16384, 4096},
        {16384, 64, 256, 1, 4194304, 8192},
    };
    for (const Case& c : cases) {
        GPUComputeEngine engine(c.width, c.height, nullptr);
        EXPECT_EQ(engine.numTilesX(), c.tilesX) << c.width;
        EXPECT_EQ(engine.numTilesY(), c.tilesY) << c.height;
        EXPECT_EQ(engine.numTiles(), c.tilesX * c.tilesY);
        EXPECT_EQ(engine.hostOutputImageSize(), c.outputBytes) << c.width;
        EXPECT_EQ(engine.hostDiffResultsSize(), c.resultBytes) << c.width;
        ASSERT_NE(engine.hostDiffResultsPtr(), nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(engine.hostDiffResultsPtr()) % 4096, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(engine.hostOutputImagePtr()) % 4096, 0u);
        for (uint64_t i = 0; i < engine.numTiles(); ++i) ASSERT_EQ(engine.hostDiffResultsPtr()[i], 0u);
    }
    GPUComputeEngine fallback;
    EXPECT_EQ(fallback.width(), 1024u);
    EXPECT_EQ(fallback.height(), 768u);
}

TEST(GPUComputeEngine, RefusedSizesLeaveNoBuffersAndAreLogged) {
    std::vector<std::string> lines;
    for (auto [w, h] : {std::pair<uint64_t, uint64_t>{0, 10}, {10, 0}, {16385, 10}, {10, uint64_t(1) << 40}}) {
        GPUComputeEngine engine(w, h, [&](std::string_view line) { lines.emplace_back(line); });
        EXPECT_EQ(engine.numTiles(), 0u);
        EXPECT_EQ(engine.hostDiffResultsPtr(), nullptr);
        EXPECT_FALSE(engine.findDirtyRectBounds(true));
    }
    EXPECT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Compute engine: refused frame size 0x10");
}

TEST(GPUComputeEngine, DirtyRectBounds) {
    struct Case {
        uint64_t width, height;
        std::vector<uint64_t> changedTiles;
        bool all;
        bool found;
        DirtyRectBounds bounds;
    };
    const Case cases[] = {
        {1000, 1000, {}, false, false, {}},
        {1000, 1000, {0}, false, true, {0, 0, 0, 0, 64, 64}},
        {1000, 1000, {255}, false, true, {15, 15, 960, 960, 1000, 1000}},
        {1000, 1000, {}, true, true, {0, 0, 0, 0, 1000, 1000}},
        // Tiles (3, 1) and (1, 2) of a 16-wide grid span columns 1..3 and rows 1..2.
        {1000, 1000, {16 + 3, 32 + 1}, false, true, {1, 1, 64, 64, 256, 192}},
        {1921, 1081, {30}, false, true, {30, 0, 1920, 0, 1921, 64}},
    };
    for (const Case& c : cases) {
        GPUComputeEngine engine(c.width, c.height, nullptr);
        for (uint64_t tile : c.changedTiles) engine.hostDiffResultsPtr()[tile] = 7;
        EXPECT_EQ(engine.findDirtyRectBounds(c.all), c.found);
        EXPECT_EQ(engine.dirtyRectFound(), c.found);
        if (c.found) {
            EXPECT_TRUE(engine.getDirtyRectBounds() == c.bounds) << describe(engine.getDirtyRectBounds());
        }
    }
}

TEST(GPUComputeEngine, AlignedMalloc) {
    for (size_t align : {size_t(1), size_t(2), size_t(16), size_t(4096), size_t(32768)}) {
        for (size_t size : {size_t(1), size_t(3), size_t(100000)}) {
            auto* p = static_cast<uint8_t*>(aligned_malloc(align, size));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
            std::memset(p, 0xA5, size);  // the whole block is writable (ASan checks)
            aligned_free(p);
        }
    }
    EXPECT_EQ(aligned_malloc(0, 16), nullptr);
    EXPECT_EQ(aligned_malloc(16, 0), nullptr);
    EXPECT_EQ(aligned_malloc(65536, 16), nullptr);  // its distance would not fit the record
    testing::internal::CaptureStdout();
    EXPECT_EQ(aligned_malloc(24, 16), nullptr);
    aligned_free(nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Assertion failure: (align & (align - 1)) == 0 in aligned_malloc"), std::string::npos);
    EXPECT_NE(printed.find("Assertion failure: ptr in aligned_free"), std::string::npos);
}

TEST(TileDiff, EveryVariantMatchesTheReference) {
    std::mt19937 random(5);
    for (auto [w, h] : {std::pair<uint64_t, uint64_t>{1, 1}, {7, 3}, {64, 64}, {129, 65}, {333, 200}}) {
        TestFrame previous(w, h, 1, 20), current = previous;
        // Changes of every kind: colour bytes, the fourth byte alone, runs and single pixels.
        for (int i = 0; i < int(w * h / 3) + 1; ++i) {
            uint8_t* p = current.pixel(random() % w, random() % h);
            p[random() % 4] ^= uint8_t(1 + random() % 255);
        }
        const std::vector<uint32_t> expected = referenceResults(current, previous);
        for (const char* variant : {"scalar", "sse2", "avx2"}) {
            std::vector<uint32_t> results(expected.size(), 0);
            const QVTileDiffInput input{current.bytes.data(), current.stride, previous.bytes.data(), previous.stride,
                                        w, h};
            if (!QVTileDiffWithVariant(variant, input, results.data())) continue;
            EXPECT_EQ(results, expected) << variant << " " << w << "x" << h;
        }
        std::vector<uint32_t> results(expected.size(), 0);
        QVTileDiff({current.bytes.data(), current.stride, previous.bytes.data(), previous.stride, w, h},
                   results.data());
        EXPECT_EQ(results, expected) << QVTileDiffVariant();
    }
}

TEST(TileDiff, CountsColourChangesOnlyPerTile) {
    TestFrame previous(130, 70, 3), current = previous;
    current.pixel(0, 0)[0] ^= 1;     // B: tile 0
    current.pixel(63, 63)[2] ^= 1;   // R: tile 0
    current.pixel(64, 0)[1] ^= 1;    // G: tile 1
    current.pixel(129, 69)[3] ^= 1;  // the fourth byte only: no change
    current.pixel(128, 64)[0] ^= 1;  // tile (2, 1)
    const std::vector<uint32_t> expected{2, 1, 0, 0, 0, 1};
    EXPECT_EQ(referenceResults(current, previous), expected);
}

// The diff back ends side by side: the CPU back end and OpenCL on the first CPU device.
class DiffBackEnds : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        QVCLDevice records[QVCLDeviceListCapacity];
        int count = 0;
        haveOpenCL_ = QVCLDeviceList(records, &count) == 0 && QVCLPickCPU(records, count) >= 0;
    }

    void SetUp() override {
        if (!haveOpenCL_) GTEST_SKIP() << "No OpenCL CPU device (install pocl-opencl-icd)";
    }

    static std::unique_ptr<OpenCLComputeEngine> openCL(uint64_t width, uint64_t height,
                                                       std::vector<std::string>* lines = nullptr) {
        EngineLog log;
        if (lines) log = [lines](std::string_view line) { lines->emplace_back(line); };
        return std::make_unique<OpenCLComputeEngine>(nullptr, width, height, kernelResourceDirectory(), log, false);
    }

    static bool haveOpenCL_;
};
bool DiffBackEnds::haveOpenCL_ = false;

struct Pattern {
    std::string name;
    uint64_t width, height;
    // Changes the second frame; null leaves it as the first.
    std::function<void(TestFrame&)> change;
};

std::vector<Pattern> patterns() {
    std::vector<Pattern> table;
    auto flip = [](uint64_t x, uint64_t y, int channel = 0) {
        return [=](TestFrame& f) { f.pixel(x, y)[channel] ^= 0x10; };
    };
    table.push_back({"no change", 200, 130, nullptr});
    table.push_back({"fourth byte only", 200, 130, [](TestFrame& f) {
                         for (uint64_t y = 0; y < f.height; ++y)
                             for (uint64_t x = 0; x < f.width; ++x) f.pixel(x, y)[3] ^= 0xFF;
                     }});
    // One pixel at each position of a 2x2 quad, inside a tile and on tile edges.
    for (auto [qx, qy] : {std::pair<uint64_t, uint64_t>{100, 50}, {62, 62}, {64, 64}})
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
                table.push_back({"quad pixel " + std::to_string(qx + dx) + "," + std::to_string(qy + dy), 200, 130,
                                 flip(qx + dx, qy + dy, dx + dy)});
    table.push_back({"first tile", 1920, 1080, flip(0, 0)});
    table.push_back({"last tile", 1920, 1080, flip(1919, 1079, 2)});
    table.push_back({"odd size, last column", 1921, 1081, flip(1920, 500)});
    table.push_back({"odd size, last row", 1921, 1081, flip(17, 1080, 1)});
    table.push_back({"odd size, last pixel", 1921, 1081, flip(1920, 1080, 2)});
    table.push_back({"odd size, inner quad", 1921, 1081, flip(1919, 1079)});
    table.push_back({"scattered", 1921, 1081, [](TestFrame& f) {
                         std::mt19937 random(9);
                         for (int i = 0; i < 300; ++i) f.pixel(random() % f.width, random() % f.height)[1] ^= 0x01;
                     }});
    table.push_back({"one pixel wide", 1, 67, flip(0, 66)});
    table.push_back({"one pixel high", 131, 1, flip(130, 0)});
    table.push_back({"tiny", 3, 3, flip(2, 2)});
    table.push_back({"full change", 333, 271, [](TestFrame& f) {
                         for (uint64_t y = 0; y < f.height; ++y)
                             for (uint64_t x = 0; x < f.width; ++x) f.pixel(x, y)[(x + y) % 3] ^= 0x80;
                     }});
    return table;
}

// Runs current through both back ends after previous and checks results, bounds and read-back
// against the reference and against each other.
void expectSameOutcome(CPUComputeEngine& cpu, OpenCLComputeEngine& cl, const TestFrame& current,
                       const TestFrame& previous) {
    const std::vector<uint32_t> expected = referenceResults(current, previous);
    const bool changed = std::any_of(expected.begin(), expected.end(), [](uint32_t v) { return v != 0; });
    const FrameOutcome a = runFrame(cpu, current, false), b = runFrame(cl, current, true);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(a.results, expected);
    EXPECT_EQ(b.results, expected);
    EXPECT_EQ(a.found, changed);
    EXPECT_EQ(b.found, changed);
    if (!changed) return;
    EXPECT_TRUE(a.bounds == b.bounds) << describe(a.bounds) << " " << describe(b.bounds);
    EXPECT_EQ(a.rectangle, packedRectangle(current, a.bounds));
    EXPECT_EQ(b.rectangle, a.rectangle);
}

TEST_F(DiffBackEnds, GiveTheSameTileMapsAndBounds) {
    const std::vector<Pattern> table = patterns();
    for (size_t first = 0; first < table.size();) {
        // One pair of engines per frame size; each pattern is applied to the base frame and then
        // undone, so both directions of every change are compared.
        const uint64_t width = table[first].width, height = table[first].height;
        size_t end = first;
        while (end < table.size() && table[end].width == width && table[end].height == height) ++end;
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        CPUComputeEngine cpu(width, height, nullptr);
        std::vector<std::string> lines;
        auto cl = openCL(width, height, &lines);
        ASSERT_TRUE(cl->isReady()) << (lines.empty() ? "" : lines.back());

        const TestFrame base(width, height, 11);
        expectSameOutcome(cpu, *cl, base, TestFrame::black(width, height));  // against the black start
        for (size_t i = first; i < end; ++i) {
            SCOPED_TRACE(table[i].name);
            TestFrame changed = base;
            if (table[i].change) table[i].change(changed);
            expectSameOutcome(cpu, *cl, changed, base);
            expectSameOutcome(cpu, *cl, base, changed);
        }
        // The previous frame took every change: the same frame again shows nothing.
        expectSameOutcome(cpu, *cl, base, base);
        first = end;
    }
}

TEST_F(DiffBackEnds, AFrameWhoseReadBackWasSkippedIsNotReportedAgain) {
    CPUComputeEngine cpu(130, 70, nullptr);
    auto cl = openCL(130, 70);
    ASSERT_TRUE(cl->isReady());
    const TestFrame first(130, 70, 1), second(130, 70, 2);
    for (GPUComputeEngine* engine : {static_cast<GPUComputeEngine*>(&cpu), static_cast<GPUComputeEngine*>(cl.get())}) {
        runFrame(*engine, first, false);
        // The owner finds a change but drops the frame without reading the rectangle back.
        ASSERT_EQ(engine->setCurrentFrame(second.view()), 0);
        ASSERT_EQ(engine->setDiffKernelArguments(), 0);
        ASSERT_EQ(engine->runDiffKernel(), 0);
        ASSERT_TRUE(engine->dirtyRectFound());
        // A second run of the same frame counts afresh rather than adding to the first.
        const std::vector<uint32_t> once = resultsOf(*engine);
        if (engine == &cpu) {
            ASSERT_EQ(engine->runDiffKernel(), 0);
            EXPECT_EQ(resultsOf(*engine), once);
        }
        engine->resetDeviceBuffers();
        EXPECT_FALSE(runFrame(*engine, second, false).found);
    }
}

TEST_F(DiffBackEnds, HalfResolutionGrid) {
    size_t global[2];
    OpenCLComputeEngine::globalWorkSize(1921, 1081, global);
    EXPECT_EQ(global[0], 960u);
    EXPECT_EQ(global[1], 540u);
    OpenCLComputeEngine::globalWorkSize(1, 3, global);
    EXPECT_EQ(global[0], 1u);
    EXPECT_EQ(global[1], 1u);
}

TEST_F(DiffBackEnds, RefuseFramesThatDoNotFit) {
    CPUComputeEngine cpu(64, 32, nullptr);
    auto cl = openCL(64, 32);
    const TestFrame right(64, 32, 1), wide(65, 32, 1), tall(64, 33, 1);
    for (GPUComputeEngine* engine : {static_cast<GPUComputeEngine*>(&cpu), static_cast<GPUComputeEngine*>(cl.get())}) {
        EXPECT_EQ(engine->setCurrentFrame(wide.view()), -1);
        EXPECT_EQ(engine->setCurrentFrame(tall.view()), -1);
        EXPECT_EQ(engine->setCurrentFrame({nullptr, 64, 32, 256}), -1);
        EXPECT_EQ(engine->setCurrentFrame({right.bytes.data(), 64, 32, 255}), -1);  // rows too short
        EXPECT_NE(engine->runDiffKernel(), 0) << "no frame was taken";
        EXPECT_EQ(engine->setCurrentFrame(right.view()), 0);
        engine->resetDeviceBuffers();
    }
}

TEST_F(DiffBackEnds, OpenCLFailuresAreLoggedNotFatal) {
    std::vector<std::string> lines;
    OpenCLComputeEngine missing(nullptr, 64, 64, "/nonexistent-kernels", [&](std::string_view l) { lines.emplace_back(l); },
                                false);
    EXPECT_FALSE(missing.isReady());
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("reading the OpenCL kernels failed"), std::string::npos) << lines.back();
    const TestFrame frame(64, 64, 2);
    EXPECT_EQ(missing.setCurrentFrame(frame.view()), 0);
    EXPECT_NE(missing.setDiffKernelArguments(), 0);
    EXPECT_NE(missing.runDiffKernel(), 0);
    EXPECT_FALSE(missing.dirtyRectFound());
    missing.resetDeviceBuffers();

    // A GPU that is not there: no device, nothing set up.
    lines.clear();
    OpenCLComputeEngine noGPU(reinterpret_cast<cl_device_id>(uintptr_t(1)), 64, 64, kernelResourceDirectory(),
                              [&](std::string_view l) { lines.emplace_back(l); }, true);
    EXPECT_FALSE(noGPU.isReady());
    EXPECT_EQ(noGPU.clDeviceContext(), nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Compute engine: OpenCL GPU device failed (-1)");
}

TEST_F(DiffBackEnds, RepeatedFailuresAreThrottled) {
    std::vector<std::string> lines;
    CPUComputeEngine cpu(64, 64, [&](std::string_view l) { lines.emplace_back(l); });
    lines.clear();
    for (int i = 0; i < 3000; ++i) EXPECT_EQ(cpu.runDiffKernel(), -1);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Compute engine: difference without a frame failed (-1)");
    EXPECT_EQ(lines[1], "Compute engine: difference without a frame failed (-1), 1024 more since");
}

TEST_F(DiffBackEnds, OwnerMadeImageInTheEngineContext) {
    // The capture engine may wrap its frame itself in the engine's context.
    auto cl = openCL(96, 70);
    ASSERT_TRUE(cl->isReady());
    const TestFrame frame(96, 70, 4, 0);
    const cl_image_format format{CL_RGBA, CL_UNSIGNED_INT8};
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = 96;
    desc.image_height = 70;
    cl_int error = CL_SUCCESS;
    *cl->clImageAptr() = clCreateImage(cl->clDeviceContext(), CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, &format, &desc,
                                       const_cast<uint8_t*>(frame.bytes.data()), &error);
    ASSERT_EQ(error, CL_SUCCESS);
    ASSERT_EQ(cl->setDiffKernelArguments(), 0);
    ASSERT_EQ(cl->runDiffKernel(), 0);
    ASSERT_TRUE(cl->dirtyRectFound());
    cl->waitForCommandQueue();
    EXPECT_EQ(resultsOf(*cl), referenceResults(frame, TestFrame::black(96, 70, 0)));
    EXPECT_EQ(std::vector<uint8_t>(cl->hostOutputImagePtr(), cl->hostOutputImagePtr() + frame.bytes.size()),
              frame.bytes);
    EXPECT_EQ(cl->resetDeviceBuffers(), 0);
    EXPECT_EQ(*cl->clImageAptr(), nullptr);
}

}  // namespace
