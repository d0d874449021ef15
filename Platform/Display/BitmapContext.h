#pragma once
// A bitmap drawing target in memory: device RGB, 8 bits per component, 32 bits per pixel with
// premultiplied alpha first in a 32-bit little-endian word, so blue, green, red, alpha in memory.
// Rows are padded to a multiple of 32 bytes. Owned by its creator; not thread-safe.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Platform {

class BitmapContext {
public:
    static constexpr std::size_t kMaxDimension = 16384;
    static constexpr std::size_t kBitsPerComponent = 8;
    static constexpr std::size_t kBitsPerPixel = 32;
    static constexpr std::size_t kRowAlignment = 32;

    // A transparent black bitmap; null when a dimension is 0 or above kMaxDimension.
    static std::unique_ptr<BitmapContext> create(std::size_t width, std::size_t height);

    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    uint8_t* data() { return pixels_.data(); }
    const uint8_t* data() const { return pixels_.data(); }

private:
    BitmapContext(std::size_t width, std::size_t height);

    std::size_t width_;
    std::size_t height_;
    std::size_t bytesPerRow_;
    std::vector<uint8_t> pixels_;
};

}  // namespace Platform
