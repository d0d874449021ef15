#include "QVCLDevice.h"

#include "OpenCLDevice.h"
#include "QVFileWriting.h"
#include "QVGPURendererSource.h"

#include <DravelCodec/QVImageHelpers.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void fillText(cl_device_id device, cl_device_info what, char (&field)[QVCLDeviceTextSize]) {
    // OpenCL refuses a text that does not fit with its terminator; the field then stays empty.
    if (clGetDeviceInfo(device, what, sizeof field, field, nullptr) != CL_SUCCESS) field[0] = '\0';
    field[sizeof field - 1] = '\0';
}

bool isType(const QVCLDevice& record, cl_device_type type) {
    return (record.type & type) != 0;
}

int copyPicked(int listResult, const QVCLDevice* records, int index, QVCLDevice* record) {
    if (listResult != 0) return listResult;
    if (index < 0) return -1;
    if (record) *record = records[index];
    return 0;
}

void printBuildLog(cl_program program, cl_device_id device) {
    size_t size = 0;
    if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) != CL_SUCCESS || size == 0)
        return;
    std::string log(size, '\0');
    if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr) != CL_SUCCESS) return;
    log.resize(strnlen(log.data(), log.size()));
    std::fwrite(log.data(), 1, log.size(), stdout);
    std::fflush(stdout);
}

cl_context newContext(cl_device_id device) {
    cl_int error = CL_SUCCESS;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &error);
    return error == CL_SUCCESS ? context : nullptr;
}

// The device's largest 2D image, {0, 0} when unknown.
void imageLimits(cl_device_id device, size_t& maxWidth, size_t& maxHeight) {
    maxWidth = maxHeight = 0;
    if (clGetDeviceInfo(device, CL_DEVICE_IMAGE2D_MAX_WIDTH, sizeof maxWidth, &maxWidth, nullptr) != CL_SUCCESS ||
        clGetDeviceInfo(device, CL_DEVICE_IMAGE2D_MAX_HEIGHT, sizeof maxHeight, &maxHeight, nullptr) != CL_SUCCESS)
        maxWidth = maxHeight = 0;
}

bool imageSizeFits(const QVCLContext* context, size_t width, size_t height) {
    if (!context || width == 0 || height == 0) return false;
    size_t maxWidth = 0, maxHeight = 0;
    imageLimits(context->device, maxWidth, maxHeight);
    return width <= maxWidth && height <= maxHeight && height <= SIZE_MAX / 4 / width;
}

cl_mem newImage(QVCLContext* context, size_t width, size_t height, const void* pixels) {
    const cl_image_format format{CL_RGBA, CL_UNSIGNED_INT8};
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = width;
    desc.image_height = height;
    cl_int error = CL_SUCCESS;
    cl_mem image = clCreateImage(context->context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, &format, &desc,
                                 const_cast<void*>(pixels), &error);
    return error == CL_SUCCESS ? image : nullptr;
}

}  // namespace

int QVCLPickCPU(const QVCLDevice* records, int count) {
    for (int i = 0; i < count; ++i)
        if (isType(records[i], CL_DEVICE_TYPE_CPU)) return i;
    return -1;
}

int QVCLPickOnlineGPU(const QVCLDevice* records, int count) {
    for (int i = 0; i < count; ++i)
        if (records[i].isOnline) return i;
    return -1;
}

int QVCLPickGPU(const QVCLDevice* records, int count) {
    const int online = QVCLPickOnlineGPU(records, count);
    if (online >= 0) return online;
    for (int i = 0; i < count; ++i)
        if (isType(records[i], CL_DEVICE_TYPE_GPU)) return i;
    return -1;
}

extern "C" {

int QVDetermineOnlineGPU(cl_device_id* out) {
    if (out) *out = nullptr;
    for (const QVGPURenderer& renderer : QVGPURendererSource::shared()->renderers()) {
        if (renderer.online && renderer.acceleratedCompute && renderer.device) {
            if (out) *out = renderer.device;
            return 0;
        }
    }
    return -1;
}

int QVCLDeviceList(QVCLDevice* records, int* count) {
    if (count) *count = 0;
    if (!records || !count) return CL_INVALID_VALUE;
    cl_platform_id platform = nullptr;
    cl_uint platforms = 0;
    cl_int error = clGetPlatformIDs(1, &platform, &platforms);
    if (error != CL_SUCCESS) return error;
    if (platforms == 0) return CL_INVALID_PLATFORM;
    cl_device_id ids[QVCLDeviceListCapacity];
    cl_uint devices = 0;
    error = clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, QVCLDeviceListCapacity, ids, &devices);
    if (error != CL_SUCCESS) return error;
    if (devices > cl_uint(QVCLDeviceListCapacity)) devices = QVCLDeviceListCapacity;

    cl_device_id online = nullptr;
    QVDetermineOnlineGPU(&online);
    for (cl_uint i = 0; i < devices; ++i) {
        QVCLDevice& r = records[i];
        std::memset(&r, 0, sizeof r);
        r.id = ids[i];
        fillText(ids[i], CL_DEVICE_NAME, r.name);
        fillText(ids[i], CL_DEVICE_VERSION, r.version);
        cl_device_type type = 0;
        if (clGetDeviceInfo(ids[i], CL_DEVICE_TYPE, sizeof type, &type, nullptr) == CL_SUCCESS) r.type = type;
        r.isOnline = online != nullptr && ids[i] == online;
    }
    *count = int(devices);
    return 0;
}

int QVCLDeviceCPU(QVCLDevice* record) {
    QVCLDevice records[QVCLDeviceListCapacity];
    int count = 0;
    const int result = QVCLDeviceList(records, &count);
    return copyPicked(result, records, result == 0 ? QVCLPickCPU(records, count) : -1, record);
}

int QVCLDeviceOnlineGPU(QVCLDevice* record) {
    QVCLDevice records[QVCLDeviceListCapacity];
    int count = 0;
    const int result = QVCLDeviceList(records, &count);
    return copyPicked(result, records, result == 0 ? QVCLPickOnlineGPU(records, count) : -1, record);
}

int QVCLDeviceGPU(QVCLDevice* record) {
    QVCLDevice records[QVCLDeviceListCapacity];
    int count = 0;
    if (QVCLDeviceList(records, &count) != 0) return -1;
    return copyPicked(0, records, QVCLPickGPU(records, count), record);
}

cl_program QVCLBuildProgram(cl_context context, cl_device_id device, const char* path, const char* options) {
    if (!context || !path) return nullptr;
    const std::string source = loadCLKernel(path);
    if (source.empty()) return nullptr;
    cl_program program = createCLProgram(source, context);
    if (!program) return nullptr;
    if (clBuildProgram(program, 0, nullptr, options, nullptr, nullptr) != CL_SUCCESS) {
        printBuildLog(program, device);
        clReleaseProgram(program);
        return nullptr;
    }
    return program;
}

QVCLContext* QVCLContextNew(const char* path, const char* options, QVCLDevice device) {
    if (!path) return nullptr;
    auto* record = static_cast<QVCLContext*>(std::calloc(1, sizeof(QVCLContext)));
    if (!record) return nullptr;
    record->device = device.id;
    record->context = newContext(device.id);
    if (record->context) {
        record->program = QVCLBuildProgram(record->context, device.id, path, options);
        QVCLDevice cpu;
        if (!record->program && QVCLDeviceCPU(&cpu) == 0 && cpu.id != device.id) {
            clReleaseContext(record->context);
            record->device = cpu.id;
            record->context = newContext(cpu.id);
            if (record->context) record->program = QVCLBuildProgram(record->context, cpu.id, path, options);
        }
    }
    if (record->program) {
        cl_int error = CL_SUCCESS;
        record->queue = clCreateCommandQueue(record->context, record->device, 0, &error);
        if (error != CL_SUCCESS) record->queue = nullptr;
    }
    if (!record->queue) {
        QVCLContextFree(record);
        return nullptr;
    }
    return record;
}

void QVCLContextFree(QVCLContext* context) {
    if (!context) return;
    if (context->queue) clReleaseCommandQueue(context->queue);
    if (context->program) clReleaseProgram(context->program);
    if (context->context) clReleaseContext(context->context);
    if (context->device) clReleaseDevice(context->device);
    std::free(context);
}

cl_kernel QVCLCreateKernel(QVCLContext* context, const char* name) {
    if (!context || !context->program || !name) return nullptr;
    return createCLKernel(context->program, name);
}

cl_mem QVCLImageNewZeroed(QVCLContext* context, size_t width, size_t height) {
    if (!imageSizeFits(context, width, height)) return nullptr;
    const std::vector<uint8_t> zeros(width * height * 4, 0);
    return newImage(context, width, height, zeros.data());
}

cl_mem QVCLImageNew(QVCLContext* context, size_t width, size_t height, const void* pixels) {
    if (!pixels || !imageSizeFits(context, width, height)) return nullptr;
    return newImage(context, width, height, pixels);
}

cl_mem QVCLImageFromFile(QVCLContext* context, const char* path) {
    if (!context || !path) return nullptr;
    const std::unique_ptr<QVImage> image = QVCGImageFromFile(path);
    if (!image) return nullptr;
    uint8_t* pixels = QVBitmapDataForCGImage(*image);
    if (!pixels) return nullptr;
    cl_mem result = QVCLImageNew(context, image->width, image->height, pixels);
    std::free(pixels);
    return result;
}

bool QVCLImageToFile(QVCLContext* context, cl_mem image, const char* path) {
    if (!context || !context->queue || !image || !path) return false;
    size_t width = 0, height = 0;
    if (clGetImageInfo(image, CL_IMAGE_WIDTH, sizeof width, &width, nullptr) != CL_SUCCESS ||
        clGetImageInfo(image, CL_IMAGE_HEIGHT, sizeof height, &height, nullptr) != CL_SUCCESS)
        return false;
    if (width == 0 || height == 0 || width > size_t(INT32_MAX / 4) || height > size_t(INT32_MAX) ||
        height > SIZE_MAX / 4 / width)
        return false;
    std::vector<uint8_t> pixels(width * height * 4, 0);
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {width, height, 1};
    if (clEnqueueReadImage(context->queue, image, CL_TRUE, origin, region, 0, 0, pixels.data(), 0, nullptr,
                           nullptr) != CL_SUCCESS)
        return false;
    const auto png = QVPngDataForBuffer(pixels.data(), int32_t(width), int32_t(height), int32_t(width * 4));
    return png && QVWriteFileAtomically(path, png->data(), png->size());
}

}  // extern "C"
