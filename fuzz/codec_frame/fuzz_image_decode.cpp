// Decodes arbitrary bytes as a PNG or JPEG image; a decoded image is drawn and encoded again.
#include <DravelCodec/QVImageHelpers.h>

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto image = QVImageFromData(std::span<const uint8_t>(data, size));
    if (!image) return 0;
    if (image->pixels.size() != size_t{image->width} * image->height * 4) std::abort();
    uint8_t* bitmap = QVBitmapDataForCGImage(*image);
    if (!bitmap) std::abort();
    if (image->width <= 256 && image->height <= 256)
        QVPngDataForBuffer(bitmap, int32_t(image->width), int32_t(image->height), int32_t(image->width * 4));
    std::free(bitmap);
    return 0;
}
