#include "PixelBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace Platform::Display {

namespace {

// width * 4 rounded up to the row alignment, or 0 when the geometry is refused.
std::size_t strideFor(std::size_t width, std::size_t height, std::size_t bytesPerRow) {
    if (width == 0 || height == 0 || width > PixelBuffer::kMaxDimension || height > PixelBuffer::kMaxDimension) return 0;
    const std::size_t tight = width * PixelBuffer::kBytesPerPixel;
    if (bytesPerRow == 0) {
        return (tight + PixelBuffer::kRowAlignment - 1) / PixelBuffer::kRowAlignment * PixelBuffer::kRowAlignment;
    }
    // Rows as long as a whole maximal frame would be are surely a mistake.
    if (bytesPerRow < tight || bytesPerRow > PixelBuffer::kMaxDimension * PixelBuffer::kBytesPerPixel * 2) return 0;
    return bytesPerRow;
}

}  // namespace

PixelBuffer::PixelBuffer(std::size_t width, std::size_t height, std::size_t bytesPerRow)
    : width_(width), height_(height), bytesPerRow_(bytesPerRow) {
    data_ = static_cast<uint8_t*>(::operator new[](dataSize(), std::align_val_t(kRowAlignment)));
    std::memset(data_, 0, dataSize());
}

PixelBuffer::~PixelBuffer() {
    ::operator delete[](data_, std::align_val_t(kRowAlignment));
}

std::shared_ptr<PixelBuffer> PixelBuffer::create(std::size_t width, std::size_t height, std::size_t bytesPerRow) {
    const std::size_t stride = strideFor(width, height, bytesPerRow);
    if (stride == 0) return nullptr;
    return std::shared_ptr<PixelBuffer>(new PixelBuffer(width, height, stride));
}

PixelBufferPool::PixelBufferPool(Private, std::size_t width, std::size_t height, std::size_t capacity,
                                 std::size_t bytesPerRow)
    : width_(width), height_(height), capacity_(capacity), bytesPerRow_(bytesPerRow) {}

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(std::size_t width, std::size_t height, std::size_t capacity,
                                                         std::size_t bytesPerRow) {
    const std::size_t stride = strideFor(width, height, bytesPerRow);
    if (stride == 0 || capacity == 0) return nullptr;
    return std::make_shared<PixelBufferPool>(Private{}, width, height, capacity, stride);
}

std::shared_ptr<PixelBuffer> PixelBufferPool::acquire() {
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard lock(mutex_);
        if (outstanding_ >= capacity_) return nullptr;
        ++outstanding_;
        if (!free_.empty()) {
            buffer = std::move(free_.back());
            free_.pop_back();
        }
    }
    if (!buffer) buffer.reset(new PixelBuffer(width_, height_, bytesPerRow_));
    std::weak_ptr<PixelBufferPool> pool = weak_from_this();
    return std::shared_ptr<PixelBuffer>(buffer.release(), [pool](PixelBuffer* released) {
        if (const auto owner = pool.lock()) {
            owner->giveBack(released);
        } else {
            delete released;
        }
    });
}

void PixelBufferPool::giveBack(PixelBuffer* buffer) {
    std::unique_ptr<PixelBuffer> owned(buffer);
    std::lock_guard lock(mutex_);
    --outstanding_;
    free_.push_back(std::move(owned));
}

std::size_t PixelBufferPool::outstanding() const {
    std::lock_guard lock(mutex_);
    return outstanding_;
}

}  // namespace Platform::Display
