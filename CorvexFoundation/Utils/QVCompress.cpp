#include "QVCompress.h"

#include "QVLog.h"

#include <FastLZ/fastlz.h>

std::vector<uint8_t> QVCompress(std::span<const uint8_t> data) {
    if (data.empty()) return {};
    if (data.size() > kQVCompressMaxLength) {
        QVLogError("QVCompress: %zu bytes exceed the %zu a receiver can decompress", data.size(), kQVCompressMaxLength);
        return {};
    }
    std::vector<uint8_t> out(fastlz_bound(data.size()));
    int n = fastlz_compress_level(1, data.data(), static_cast<int>(data.size()), out.data());
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

std::optional<std::vector<uint8_t>> QVDecompress(std::span<const uint8_t> block) {
    if (block.empty() || block.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
    std::vector<uint8_t> out(kQVCompressMaxLength);
    int n = fastlz_decompress(block.data(), static_cast<int>(block.size()), out.data(), static_cast<int>(out.size()));
    if (n <= 0) return std::nullopt;
    out.resize(static_cast<size_t>(n));
    return out;
}
