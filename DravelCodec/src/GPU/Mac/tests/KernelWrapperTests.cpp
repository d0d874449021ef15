#include "KernelResources.h"
#include "OpenCLTestSupport.h"

#include <DravelGPU/QVCLDiffReduce.h>
#include <DravelGPU/QVCLDiffReduce2.h>
#include <DravelGPU/QVDiffKernel.h>
#include <DravelGPU/QVReductionKernel.h>

#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Tightly packed BGRA pixels.
std::vector<uint8_t> randomPixels(size_t width, size_t height, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> pixels(width * height * 4);
    for (uint8_t& b : pixels) b = uint8_t(random());
    return pixels;
}

// Per tile of the input's grid: the sum of |dB| + |dG| + |dR| (the fourth byte is ignored).
std::vector<uint32_t> referenceSums(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t width,
                                    size_t height, size_t tilesX, size_t tilesY) {
    std::vector<uint32_t> sums(tilesX * tilesY, 0);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x)
            for (size_t c = 0; c < 3; ++c) {
                const size_t i = (y * width + x) * 4 + c;
                sums[(y / 64) * tilesX + x / 64] += uint32_t(std::abs(int(a[i]) - int(b[i])));
            }
    return sums;
}

std::vector<uint32_t> resultsOf(const QVDiffReduceProtocol& diff) {
    return {diff.results(), diff.results() + diff.resultCount()};
}

// The kernels are built once for the whole suite: a build under the sanitizers takes seconds.
class KernelWrappers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        QVCLDevice cpu{};
        if (QVCLDeviceCPU(&cpu) != 0) return;
        context_ = QVCLContextNew(kernelResourcePath().c_str(), "", cpu);
    }
    static void TearDownTestSuite() {
        QVCLContextFree(context_);
        context_ = nullptr;
    }
    void SetUp() override {
        if (!context_) GTEST_SKIP() << "No OpenCL CPU device (install pocl-opencl-icd)";
    }

    static MemPtr image(size_t width, size_t height, const std::vector<uint8_t>& pixels) {
        return MemPtr(QVCLImageNew(context_, width, height, pixels.data()));
    }

    static QVCLContext* context_;
};
QVCLContext* KernelWrappers::context_ = nullptr;

TEST(ReductionWorkGroupSize, Table) {
    const std::pair<size_t, int> cases[] = {{256, 256}, {96, 32}, {1024, 1024}, {4096, 1024}, {8192, 1024},
                                            {1, 1},     {0, 0},   {6, 2},       {2048, 1024}};
    for (auto [kernelSize, expected] : cases) EXPECT_EQ(QVReductionWorkGroupSize(kernelSize), expected) << kernelSize;
}

TEST_F(KernelWrappers, BothDiffReducersMatchTheReference) {
    struct Case {
        size_t width, height;
    };
    for (const Case c : {Case{128, 64}, Case{200, 130}, Case{64, 64}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const QVCLSize in{c.width, c.height};
        const QVCLSize out{(c.width + 63) / 64 * 64, (c.height + 63) / 64 * 64};
        auto twoPass = QVCLDiffReduce::initWithCLContextInSizeOutSize(context_, in, out);
        auto onePass = QVCLDiffReduce2::initWithCLContextInSizeOutSize(context_, in, out);
        ASSERT_TRUE(twoPass);
        ASSERT_TRUE(onePass);
        const size_t tilesX = out.width / 64, tilesY = out.height / 64;
        ASSERT_EQ(twoPass->resultCount(), tilesX * tilesY);
        ASSERT_EQ(onePass->resultCount(), tilesX * tilesY);

        const std::vector<uint8_t> black(c.width * c.height * 4, 0);
        std::vector<uint8_t> previous = black;
        for (uint32_t seed : {1u, 2u}) {
            std::vector<uint8_t> pixels = randomPixels(c.width, c.height, seed);
            // A quiet tile: the same pixels as before.
            for (size_t y = 0; y < 64 && y < c.height; ++y)
                std::copy_n(previous.begin() + long(y * c.width * 4), 64 * 4, pixels.begin() + long(y * c.width * 4));
            const MemPtr frame = image(c.width, c.height, pixels);
            ASSERT_TRUE(frame);
            const std::vector<uint32_t> expected = referenceSums(pixels, previous, c.width, c.height, tilesX, tilesY);
            EXPECT_EQ(expected[0], 0u);
            twoPass->clearResults();
            twoPass->processFrame(frame.get());
            onePass->processFrame(frame.get());
            EXPECT_EQ(resultsOf(*twoPass), expected) << "seed " << seed;
            EXPECT_EQ(resultsOf(*onePass), expected) << "seed " << seed;
            previous = pixels;
        }
        // The same frame again: nothing changed. The two-pass sums accumulate until cleared.
        const MemPtr again = image(c.width, c.height, previous);
        const std::vector<uint32_t> before = resultsOf(*twoPass);
        twoPass->processFrame(again.get());
        onePass->processFrame(again.get());
        EXPECT_EQ(resultsOf(*twoPass), before);
        EXPECT_EQ(resultsOf(*onePass), std::vector<uint32_t>(tilesX * tilesY, 0));
        twoPass->clearResults();
        onePass->clearResults();
        EXPECT_EQ(resultsOf(*twoPass), std::vector<uint32_t>(tilesX * tilesY, 0));
    }
}

TEST_F(KernelWrappers, TheFourthByteIsNotADifference) {
    auto diff = QVCLDiffReduce2::initWithCLContextInSizeOutSize(context_, {64, 64}, {64, 64});
    ASSERT_TRUE(diff);
    std::vector<uint8_t> pixels(64 * 64 * 4, 0);
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0xFF;
    const MemPtr frame = image(64, 64, pixels);
    diff->processFrame(frame.get());
    EXPECT_EQ(resultsOf(*diff), std::vector<uint32_t>{0});
    pixels[5] = 7;  // G of pixel 1
    const MemPtr changed = image(64, 64, pixels);
    diff->processFrame(changed.get());
    EXPECT_EQ(resultsOf(*diff), std::vector<uint32_t>{7});
}

TEST_F(KernelWrappers, ReductionSumsTileByTileInput) {
    const QVCLSize size{128, 64};
    auto reduction = QVReductionKernel::initWithCLContextFrameSize(context_, size);
    ASSERT_TRUE(reduction);
    EXPECT_EQ(reduction->totalNumTiles(), 2);
    EXPECT_GT(reduction->workGroupSize(), 0);
    EXPECT_LE(reduction->workGroupSize() * 4, 4096);
    std::vector<uint32_t> values(size.width * size.height);
    for (size_t i = 0; i < values.size(); ++i) values[i] = uint32_t(i % 4096 < 10 ? i / 4096 + 1 : 0);
    cl_int error = CL_SUCCESS;
    const MemPtr buffer(clCreateBuffer(context_->context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, values.size() * 4,
                                       values.data(), &error));
    ASSERT_EQ(error, CL_SUCCESS);
    reduction->runReductionOnBuffer(buffer.get());
    EXPECT_EQ(reduction->results(), (std::vector<uint32_t>{10, 20}));
    reduction->runReductionOnBuffer(buffer.get());
    EXPECT_EQ(reduction->results(), (std::vector<uint32_t>{20, 40}));

    // A buffer smaller than the frame is refused, not read past its end.
    const MemPtr small(clCreateBuffer(context_->context, CL_MEM_READ_ONLY, 64, nullptr, &error));
    reduction->runReductionOnBuffer(small.get());
    EXPECT_EQ(reduction->results(), (std::vector<uint32_t>{20, 40}));
}

TEST_F(KernelWrappers, SizesThatAreNotWholeTiles) {
    testing::internal::CaptureStdout();
    // The output cannot hold the input's tiles: refused rather than overrun.
    EXPECT_FALSE(QVDiffKernel::initWithCLContextInputFrameSizeOutputDiffSize(context_, {130, 64}, {128, 64}));
    auto diff = QVDiffKernel::initWithCLContextInputFrameSizeOutputDiffSize(context_, {100, 50}, {100, 50 * 4});
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Assertion failure: (int)outSize.width % 64 == 0 && (int)outSize.height % 64 == 0 in "
                           "initWithCLContextInputFrameSizeOutputDiffSize"),
              std::string::npos)
        << printed;
    EXPECT_TRUE(diff);

    // One pass over partial edge tiles still sees every pixel.
    auto onePass = QVCLDiffReduce2::initWithCLContextInSizeOutSize(context_, {70, 65}, {70, 65});
    ASSERT_TRUE(onePass);
    std::vector<uint8_t> pixels(70 * 65 * 4, 0);
    pixels[(64 * 70 + 69) * 4 + 2] = 9;  // R of the last pixel
    const MemPtr frame = image(70, 65, pixels);
    onePass->processFrame(frame.get());
    EXPECT_EQ(resultsOf(*onePass), (std::vector<uint32_t>{0, 0, 0, 9}));
    size_t global[2];
    QVCLDiffReduce2::globalWorkSize({70, 65}, global);
    EXPECT_EQ(global[0], 2u);
    EXPECT_EQ(global[1], 128u);

    // Frames of another size than the input are refused.
    const std::vector<uint8_t> other(64 * 64 * 4, 1);
    const MemPtr wrong = image(64, 64, other);
    onePass->processFrame(wrong.get());
    EXPECT_EQ(resultsOf(*onePass), (std::vector<uint32_t>{0, 0, 0, 9}));
}

TEST_F(KernelWrappers, MissingKernelsGiveNoWrapper) {
    const std::string source = "__kernel void unrelated(__global uint* p) { p[0] = 1; }\n";
    TempFolder dir;
    QVCLDevice cpu{};
    ASSERT_EQ(QVCLDeviceCPU(&cpu), 0);
    ContextPtr other(QVCLContextNew(dir.write("other.cl", source).c_str(), "", cpu));
    ASSERT_TRUE(other);
    EXPECT_FALSE(QVDiffKernel::initWithCLContextInputFrameSizeOutputDiffSize(other.get(), {64, 64}, {64, 64}));
    EXPECT_FALSE(QVReductionKernel::initWithCLContextFrameSize(other.get(), {64, 64}));
    EXPECT_FALSE(QVCLDiffReduce::initWithCLContextInSizeOutSize(other.get(), {64, 64}, {64, 64}));
    EXPECT_FALSE(QVCLDiffReduce2::initWithCLContextInSizeOutSize(other.get(), {64, 64}, {64, 64}));
}

}  // namespace
