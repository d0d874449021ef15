#pragma once
// Where the tests find the library's OpenCL kernels: the resources folder of the sources.
#include <filesystem>
#include <string>

inline std::string kernelResourceDirectory() {
    return (std::filesystem::path(__FILE__).parent_path().parent_path() / "resources").string();
}

inline std::string kernelResourcePath() {
    return kernelResourceDirectory() + "/kernels.cl.h";
}
