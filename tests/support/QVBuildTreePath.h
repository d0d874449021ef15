#pragma once
// Paths into the build and source trees for tests, fuzz targets and benchmarks. CMake gives them
// relative to the folder of the running program (qv_path_definitions), so a compile command is
// the same in every checkout and a compiler cache warmed by one clone serves the next.
// The build system includes this header in every program that uses such a definition.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>

// `relative` joined to the running program's folder, with "." and ".." folded; empty
// `relative` gives the folder itself. The text lives as long as the process.
inline const char* QVBuildTreePath(const char* relative) {
    static std::mutex mutex;
    static std::set<std::string> interned;
    static std::string folder;
    std::lock_guard<std::mutex> lock(mutex);
    if (folder.empty()) {
        char exe[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) abort();  // no way to find the trees: every path would be wrong
        exe[n] = '\0';
        folder.assign(exe, strrchr(exe, '/') - exe);
    }
    std::string path = folder;
    const char* p = relative;
    while (*p) {
        const char* end = strchr(p, '/');
        const size_t len = end ? size_t(end - p) : strlen(p);
        const std::string part(p, len);
        if (part == "..") {
            const size_t slash = path.rfind('/');
            path.erase(slash == 0 ? 1 : slash);
        } else if (!part.empty() && part != ".") {
            if (path.back() != '/') path += '/';
            path += part;
        }
        p += len;
        if (*p == '/') ++p;
    }
    return interned.insert(path).first->c_str();
}
