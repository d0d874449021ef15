#pragma once
// Captured pixels: 4 bytes per pixel in B, G, R, X order in memory, rows bytesPerRow apart
// (bytesPerRow >= width * 4; rows are padded). Capture sources set the X byte to 0xFF.
//
// Ownership: buffers are shared (std::shared_ptr) so a consumer may keep one, in a ring for
// instance, while newer frames are captured into other buffers. A buffer that came from a
// PixelBufferPool goes back to the pool when its last reference drops. The pixels are not
// guarded: the producer writes a buffer before handing it out and never while anyone else holds
// it; consumers only read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Platform::Display {

// "BGRA" read as four characters, big-endian, as pixel formats are compared.
constexpr uint32_t kPixelFormatBGRA = (uint32_t('B') << 24) | (uint32_t('G') << 16) | (uint32_t('R') << 8) | uint32_t('A');

class PixelBuffer {
public:
    static constexpr std::size_t kBytesPerPixel = 4;
    static constexpr std::size_t kMaxDimension = 16384;
    // Rows start on this boundary when create() chooses the stride.
    static constexpr std::size_t kRowAlignment = 64;

    // A zero-filled buffer. bytesPerRow 0 chooses width * 4 rounded up to kRowAlignment. Null when
    // a dimension is 0 or above kMaxDimension, or bytesPerRow is below width * 4.
    static std::shared_ptr<PixelBuffer> create(std::size_t width, std::size_t height, std::size_t bytesPerRow = 0);

    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    std::size_t bytesPerElement() const { return kBytesPerPixel; }
    // bytesPerRow * height.
    std::size_t dataSize() const { return bytesPerRow_ * height_; }
    uint32_t pixelFormat() const { return kPixelFormatBGRA; }

    uint8_t* baseAddress() { return data_; }
    const uint8_t* baseAddress() const { return data_; }
    uint8_t* row(std::size_t y) { return data_ + y * bytesPerRow_; }
    const uint8_t* row(std::size_t y) const { return data_ + y * bytesPerRow_; }

    // A number the producer stores with the content (the capture sources: the frame it holds).
    uint64_t contentTag() const { return contentTag_; }
    void setContentTag(uint64_t tag) { contentTag_ = tag; }

private:
    friend class PixelBufferPool;
    PixelBuffer(std::size_t width, std::size_t height, std::size_t bytesPerRow);

    std::size_t width_;
    std::size_t height_;
    std::size_t bytesPerRow_;
    uint8_t* data_ = nullptr;
    uint64_t contentTag_ = 0;
};

// At most `capacity` buffers of one geometry in use at a time, reused rather than reallocated.
// A reused buffer keeps the content it last had (see contentTag()). Thread-safe; buffers may be
// released on any thread, also after the pool is gone.
class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
public:
    // Null when the geometry is refused by PixelBuffer::create() or capacity is 0.
    static std::shared_ptr<PixelBufferPool> create(std::size_t width, std::size_t height, std::size_t capacity,
                                                   std::size_t bytesPerRow = 0);

    // A buffer for the caller, or null when `capacity` buffers are out.
    std::shared_ptr<PixelBuffer> acquire();
    // Buffers handed out and not yet released.
    std::size_t outstanding() const;
    std::size_t capacity() const { return capacity_; }
    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }

    struct Private {
        explicit Private() = default;
    };
    PixelBufferPool(Private, std::size_t width, std::size_t height, std::size_t capacity, std::size_t bytesPerRow);

private:
    void giveBack(PixelBuffer* buffer);

    const std::size_t width_, height_, capacity_, bytesPerRow_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<PixelBuffer>> free_;
    std::size_t outstanding_ = 0;
};

}  // namespace Platform::Display
