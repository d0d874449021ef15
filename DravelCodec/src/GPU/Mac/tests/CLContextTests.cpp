#include "OpenCLTestSupport.h"

#include <DravelCodec/QVImageHelpers.h>
#include <DravelGPU/OpenCLDevice.h>
#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kInvertSource = R"(
__kernel void invert(__read_only image2d_t src, __write_only image2d_t dst) {
    const int2 p = (int2)(get_global_id(0), get_global_id(1));
    write_imageui(dst, p, (uint4)(255) - read_imageui(src, p));
}
)";

class CLContext : public ::testing::Test {
protected:
    void SetUp() override {
        QVCLDevice records[QVCLDeviceListCapacity];
        int count = 0;
        QV_LIST_CL_DEVICES_OR_SKIP(records, count);
        ASSERT_EQ(QVCLDeviceCPU(&cpu_), 0) << "PoCL lists a CPU device";
    }

    // A context and queue on the CPU device without a program: image tests need no compiler.
    ContextPtr bareContext() {
        auto* record = static_cast<QVCLContext*>(std::calloc(1, sizeof(QVCLContext)));
        record->device = cpu_.id;
        cl_int error = CL_SUCCESS;
        record->context = clCreateContext(nullptr, 1, &cpu_.id, nullptr, nullptr, &error);
        EXPECT_EQ(error, CL_SUCCESS);
        if (record->context) record->queue = clCreateCommandQueue(record->context, cpu_.id, 0, &error);
        EXPECT_EQ(error, CL_SUCCESS);
        return ContextPtr(record);
    }

    std::vector<uint8_t> readBack(QVCLContext* context, cl_mem image, size_t width, size_t height) {
        std::vector<uint8_t> pixels(width * height * 4, 0xEE);
        const size_t origin[3] = {0, 0, 0}, region[3] = {width, height, 1};
        EXPECT_EQ(clEnqueueReadImage(context->queue, image, CL_TRUE, origin, region, 0, 0, pixels.data(), 0,
                                     nullptr, nullptr),
                  CL_SUCCESS);
        return pixels;
    }

    TempFolder dir_;
    QVCLDevice cpu_{};
};

TEST_F(CLContext, BuildsTheProgramAndRunsAKernelOnImages) {
    const auto path = dir_.write("kernels.cl", kInvertSource);
    ContextPtr context(QVCLContextNew(path.c_str(), "", cpu_));
    ASSERT_TRUE(context);
    EXPECT_EQ(context->device, cpu_.id);
    ASSERT_NE(context->queue, nullptr);
    EXPECT_EQ(QVCLCreateKernel(context.get(), "missing"), nullptr);
    EXPECT_EQ(QVCLCreateKernel(bareContext().get(), "invert"), nullptr);
    cl_kernel kernel = QVCLCreateKernel(context.get(), "invert");
    ASSERT_NE(kernel, nullptr);

    // Odd sizes: 3 x 2 pixels with distinct bytes in every channel.
    const size_t width = 3, height = 2;
    std::vector<uint8_t> pixels(width * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 11);
    MemPtr src(QVCLImageNew(context.get(), width, height, pixels.data()));
    MemPtr dst(QVCLImageNewZeroed(context.get(), width, height));
    ASSERT_TRUE(src && dst);
    EXPECT_EQ(readBack(context.get(), dst.get(), width, height), std::vector<uint8_t>(pixels.size(), 0));

    cl_mem srcMem = src.get(), dstMem = dst.get();
    ASSERT_EQ(clSetKernelArg(kernel, 0, sizeof srcMem, &srcMem), CL_SUCCESS);
    ASSERT_EQ(clSetKernelArg(kernel, 1, sizeof dstMem, &dstMem), CL_SUCCESS);
    const size_t global[2] = {width, height};
    ASSERT_EQ(clEnqueueNDRangeKernel(context->queue, kernel, 2, nullptr, global, nullptr, 0, nullptr, nullptr),
              CL_SUCCESS);
    const auto inverted = readBack(context.get(), dst.get(), width, height);
    for (size_t i = 0; i < pixels.size(); ++i) EXPECT_EQ(inverted[i], 255 - pixels[i]) << i;
    clReleaseKernel(kernel);
}

TEST_F(CLContext, FailuresLeaveNothing) {
    const auto broken = dir_.write("broken.cl", "__kernel void f( { nonsense");
    const auto empty = dir_.write("empty.cl", "");
    const std::string missing = (dir_.path() / "missing.cl").string();
    EXPECT_EQ(QVCLContextNew(nullptr, "", cpu_), nullptr);
    EXPECT_EQ(QVCLContextNew(missing.c_str(), "", cpu_), nullptr);
    EXPECT_EQ(QVCLContextNew(empty.c_str(), "", cpu_), nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(QVCLContextNew(broken.c_str(), "", cpu_), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout(), "") << "the build log is printed";
    // A build option the compiler refuses fails the build the same way.
    const auto good = dir_.write("good.cl", kInvertSource);
    EXPECT_EQ(QVCLContextNew(good.c_str(), "-no-such-option", cpu_), nullptr);
    QVCLContextFree(nullptr);
}

TEST_F(CLContext, ImageSizesAreBoundedByTheDevice) {
    ContextPtr context = bareContext();
    ASSERT_TRUE(context->queue);
    size_t maxWidth = 0;
    ASSERT_EQ(clGetDeviceInfo(context->device, CL_DEVICE_IMAGE2D_MAX_WIDTH, sizeof maxWidth, &maxWidth, nullptr),
              CL_SUCCESS);
    const uint8_t pixel[4] = {1, 2, 3, 4};
    struct Case {
        size_t width, height;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 0}, Case{maxWidth + 1, 1}, Case{SIZE_MAX / 2, SIZE_MAX / 2}}) {
        EXPECT_EQ(QVCLImageNewZeroed(context.get(), c.width, c.height), nullptr) << c.width << "x" << c.height;
        EXPECT_EQ(QVCLImageNew(context.get(), c.width, c.height, pixel), nullptr) << c.width << "x" << c.height;
    }
    EXPECT_EQ(QVCLImageNew(context.get(), 1, 1, nullptr), nullptr);
    EXPECT_EQ(QVCLImageNewZeroed(nullptr, 1, 1), nullptr);
    MemPtr one(QVCLImageNew(context.get(), 1, 1, pixel));
    ASSERT_TRUE(one);
    EXPECT_EQ(readBack(context.get(), one.get(), 1, 1), std::vector<uint8_t>(pixel, pixel + 4));
}

TEST_F(CLContext, ImagesRoundTripThroughPngFiles) {
    ContextPtr context = bareContext();
    ASSERT_TRUE(context->queue);
    // Captured pixels are B, G, R, X; the PNG holds them as R, G, B.
    const size_t width = 5, height = 3;
    std::vector<uint8_t> pixels(width * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + 3);
    MemPtr image(QVCLImageNew(context.get(), width, height, pixels.data()));
    ASSERT_TRUE(image);
    const auto png = dir_.path() / "dump" / "frame.png";
    ASSERT_TRUE(QVCLImageToFile(context.get(), image.get(), png.c_str()));
    const auto decoded = QVCGImageFromFile(png);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, width);
    ASSERT_EQ(decoded->height, height);
    for (size_t i = 0; i < width * height; ++i) {
        EXPECT_EQ(decoded->pixels[i * 4 + 0], pixels[i * 4 + 2]) << i;
        EXPECT_EQ(decoded->pixels[i * 4 + 1], pixels[i * 4 + 1]) << i;
        EXPECT_EQ(decoded->pixels[i * 4 + 2], pixels[i * 4 + 0]) << i;
    }
    // And back: the file's R, G, B become the image's first three bytes, with 255 after them.
    MemPtr loaded(QVCLImageFromFile(context.get(), png.c_str()));
    ASSERT_TRUE(loaded);
    const auto back = readBack(context.get(), loaded.get(), width, height);
    for (size_t i = 0; i < width * height; ++i) {
        EXPECT_EQ(back[i * 4 + 0], pixels[i * 4 + 2]) << i;
        EXPECT_EQ(back[i * 4 + 2], pixels[i * 4 + 0]) << i;
        EXPECT_EQ(back[i * 4 + 3], 255) << i;
    }
    EXPECT_EQ(QVCLImageFromFile(context.get(), (dir_.path() / "none.png").c_str()), nullptr);
}

TEST_F(CLContext, OpenCLDeviceMakesItsContextAndQueue) {
    cl_platform_id platform = nullptr;
    ASSERT_EQ(clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
    OpenCLDevice device(platform, cpu_.id);
    EXPECT_EQ(device.clDeviceName(), cpu_.name);
    EXPECT_EQ(device.clDeviceType(), cpu_.type);
    EXPECT_FALSE(device.clPlatformName().empty());
    EXPECT_EQ(*device.clDeviceIdPtr(), cpu_.id);
    ASSERT_EQ(device.clCommandQueues().size(), 1u);
    EXPECT_EQ(device.clCommandQueues()[0], nullptr);
    ASSERT_EQ(device.makeCLContextAndQueue(), CL_SUCCESS);
    EXPECT_NE(device.clContext(), nullptr);
    ASSERT_NE(device.clCommandQueues()[0], nullptr);

    // The source helpers build a program in that context.
    const auto path = dir_.write("kernels.cl", kInvertSource);
    const std::string source = loadCLKernel(path.string());
    EXPECT_EQ(source, kInvertSource);
    EXPECT_EQ(loadCLKernel((dir_.path() / "missing.cl").string()), "");
    cl_program program = createCLProgram(source, device.clContext());
    ASSERT_NE(program, nullptr);
    ASSERT_EQ(clBuildProgram(program, 1, device.clDeviceIdPtr(), "", nullptr, nullptr), CL_SUCCESS);
    cl_kernel kernel = createCLKernel(program, "invert");
    EXPECT_NE(kernel, nullptr);
    clReleaseKernel(kernel);
    clReleaseProgram(program);

    // Moving hands the context over; the moved-from device owns nothing.
    OpenCLDevice moved(std::move(device));
    EXPECT_NE(moved.clContext(), nullptr);
    EXPECT_EQ(device.clContext(), nullptr);  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(device.clCommandQueues().empty());
    EXPECT_EQ(OpenCLDevice().makeCLContextAndQueue(), CL_INVALID_DEVICE);
}

}  // namespace
