#pragma once
// The capture library's C interface to OpenCL: finding devices, a context with a built program,
// and RGBA 8-bit images. The functions keep no state between calls, query OpenCL afresh and may
// be called from any thread; a QVCLContext belongs to the engine that made it. None of them
// prints anything except a program's build log.
#include <CL/cl.h>

#include <cstddef>
#include <cstdint>

// At most this many devices are listed; callers provide arrays of this size.
inline constexpr int QVCLDeviceListCapacity = 10;
inline constexpr size_t QVCLDeviceTextSize = 255;

struct QVCLDevice {
    cl_device_id id;
    uint64_t type;                     // CL_DEVICE_TYPE_* bits (2 CPU, 4 GPU)
    char name[QVCLDeviceTextSize];     // zero-terminated; empty when it does not fit
    char version[QVCLDeviceTextSize];  // for example "OpenCL 1.2 ..."
    bool isOnline;                     // this device is the online GPU
};

struct QVCLContext {
    cl_device_id device;
    cl_context context;
    cl_program program;
    cl_command_queue queue;
};

extern "C" {

// The OpenCL device of the first renderer that is online and capable of compute
// (QVGPURendererSource). 0, or -1 with out = null when there is none.
int QVDetermineOnlineGPU(cl_device_id* out);
// The devices of the first platform, at most QVCLDeviceListCapacity, with the online GPU marked.
// 0, or the OpenCL error of the platform or device query with count 0.
int QVCLDeviceList(QVCLDevice* records, int* count);
// The first listed CPU device: 0, -1 when there is none, or the list's error.
int QVCLDeviceCPU(QVCLDevice* record);
// The listed online GPU: 0, -1 when there is none, or the list's error.
int QVCLDeviceOnlineGPU(QVCLDevice* record);
// The online GPU if listed, else the first listed GPU: 0 or -1.
int QVCLDeviceGPU(QVCLDevice* record);

// A context for device with the program at path built with options and a command queue. A
// program that does not build for the device is built once more on the CPU device (record's
// device is then the CPU's). Null on any failure and without a path; nothing is left behind.
QVCLContext* QVCLContextNew(const char* path, const char* options, QVCLDevice device);
// The program of the UTF-8 text at path built for the context's devices; null when the file
// cannot be read or the program does not build (its build log then goes to standard output).
cl_program QVCLBuildProgram(cl_context context, cl_device_id device, const char* path, const char* options);
// Releases queue, program, context and device; null does nothing.
void QVCLContextFree(QVCLContext* context);
cl_kernel QVCLCreateKernel(QVCLContext* context, const char* name);

// Read-write 2D images, RGBA, unsigned 8-bit channels, rows of width * 4 bytes. Null when a side
// is 0 or larger than the device's image limit, or OpenCL refuses.
cl_mem QVCLImageNewZeroed(QVCLContext* context, size_t width, size_t height);
cl_mem QVCLImageNew(QVCLContext* context, size_t width, size_t height, const void* pixels);
// Debug helpers: an image from a PNG or JPEG file, and an image saved as PNG (atomically).
cl_mem QVCLImageFromFile(QVCLContext* context, const char* path);
bool QVCLImageToFile(QVCLContext* context, cl_mem image, const char* path);

}  // extern "C"

// The selection rules of the queries above, over listed records (count at most the capacity).
// Each returns the index of the chosen record or -1.
int QVCLPickCPU(const QVCLDevice* records, int count);
int QVCLPickOnlineGPU(const QVCLDevice* records, int count);
int QVCLPickGPU(const QVCLDevice* records, int count);
