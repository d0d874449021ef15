#pragma once
// Where the tests find the library's OpenCL kernels: the resources folder of the sources, given
// by the build as an absolute path.
#include <string>

inline std::string kernelResourceDirectory() { return QV_GPU_RESOURCE_DIR; }

inline std::string kernelResourcePath() {
    return kernelResourceDirectory() + "/kernels.cl.h";
}
