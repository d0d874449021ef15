#include "BitmapContext.h"

namespace Platform {

BitmapContext::BitmapContext(std::size_t width, std::size_t height)
    : width_(width),
      height_(height),
      bytesPerRow_((width * kBitsPerPixel / 8 + kRowAlignment - 1) / kRowAlignment * kRowAlignment),
      pixels_(bytesPerRow_ * height) {}

std::unique_ptr<BitmapContext> BitmapContext::create(std::size_t width, std::size_t height) {
    // The bounds keep bytesPerRow × height within 1 GiB, far from overflow.
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) return nullptr;
    return std::unique_ptr<BitmapContext>(new BitmapContext(width, height));
}

}  // namespace Platform
