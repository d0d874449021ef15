#pragma once
// Writing the capture library's diagnostic files safely.
#include <cstddef>
#include <cstdint>
#include <filesystem>

// Replaces path with bytes: missing folders are created, the bytes go to a new 0600 file beside
// path that is then renamed onto it, so a link at path is replaced, never followed, and readers
// never see half a file. False when nothing was replaced.
bool QVWriteFileAtomically(const std::filesystem::path& path, const uint8_t* bytes, size_t size);
