#pragma once
// Helpers for fuzz targets: inputs that stand for several files, split at a marker line, and
// scratch files for entry points that read files, in a folder of this process's own inside the
// build folder (removed when the process exits normally).
#include <Platform/PropertyList/PlistValue.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

// The line that separates the parts of a multi-part input.
inline constexpr std::string_view QVFuzzPartMarker = "\n%%\n";

// The input cut at each marker (at most maxParts parts; the last keeps any further markers).
inline std::vector<std::string_view> QVFuzzParts(const uint8_t* data, size_t size, size_t maxParts) {
    std::vector<std::string_view> parts;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (parts.size() + 1 < maxParts) {
        const size_t at = rest.find(QVFuzzPartMarker);
        if (at == std::string_view::npos) break;
        parts.push_back(rest.substr(0, at));
        rest.remove_prefix(at + QVFuzzPartMarker.size());
    }
    parts.push_back(rest);
    return parts;
}

// The lines of text, without their line ends.
inline std::vector<std::string> QVFuzzLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Every string of a property-list value, dictionary keys included, in order.
inline void QVFuzzCollectStrings(const Platform::Plist::Value& value, std::vector<std::string>& out) {
    if (const auto* s = value.string()) out.push_back(*s);
    if (const auto* array = value.array())
        for (const auto& item : *array) QVFuzzCollectStrings(item, out);
    if (const auto* dictionary = value.dictionary())
        for (const auto& [key, item] : *dictionary) {
            out.push_back(key);
            QVFuzzCollectStrings(item, out);
        }
}

class QVFuzzScratch {
public:
    // The process's folder, created on first use.
    static const std::filesystem::path& folder() {
        static const QVFuzzScratch scratch;
        return scratch.path_;
    }
    // Replaces the file at path (created with its folders) by bytes. A new file, not a truncated
    // one: ext4 flushes a file truncated and written again to disk on close, for every input.
    static void write(const std::filesystem::path& path, std::string_view bytes) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        std::filesystem::remove(path, ec);
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }

private:
    QVFuzzScratch() : path_(std::filesystem::path(QV_FUZZ_SCRATCH_DIR) / std::to_string(getpid())) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);  // left by an earlier process with the same id
        std::filesystem::create_directories(path_);
    }
    ~QVFuzzScratch() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path path_;
};
