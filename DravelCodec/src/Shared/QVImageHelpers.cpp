#include "QVImageHelpers.h"

#include <png.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

constexpr uint64_t kMaxFileBytes = uint64_t{256} << 20;

void logLine(const char* text) {
    std::fprintf(stderr, "%s\n", text);
}

bool sizeAllowed(uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && width <= QVImageMaxSide && height <= QVImageMaxSide &&
           width * height <= QVImageMaxPixels;
}

// The most pixels an encoded file of one byte can describe, so that a header's claim is checked
// against the data before the pixels are allocated. PNG: deflate expands at most 1,032 times and
// every pixel takes at least one bit of the inflated rows. JPEG: every 8x8 block of the picture
// costs at least one bit of coded data (its DC code).
constexpr uint64_t kPngPixelsPerByte = 8 * 1032;
constexpr uint64_t kJpegPixelsPerByte = 64 * 8;

bool sizeProvable(uint64_t width, uint64_t height, size_t dataBytes, uint64_t pixelsPerByte) {
    return sizeAllowed(width, height) && width * height <= uint64_t(dataBytes) * pixelsPerByte;
}

// libpng's simplified interface keeps its setjmp error handling inside the library.
std::unique_ptr<QVImage> decodePng(std::span<const uint8_t> data) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data.data(), data.size())) return nullptr;
    if (!sizeProvable(png.width, png.height, data.size(), kPngPixelsPerByte)) {
        png_image_free(&png);
        return nullptr;
    }
    png.format = PNG_FORMAT_RGBA;
    auto image = std::make_unique<QVImage>();
    image->width = png.width;
    image->height = png.height;
    image->pixels.resize(size_t{png.width} * png.height * 4);
    if (!png_image_finish_read(&png, nullptr, image->pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return nullptr;
    }
    return image;
}

struct TurboJpegHandle {
    tjhandle handle;
    explicit TurboJpegHandle(tjhandle h) : handle(h) {}
    ~TurboJpegHandle() {
        if (handle) tjDestroy(handle);
    }
    TurboJpegHandle(const TurboJpegHandle&) = delete;
    TurboJpegHandle& operator=(const TurboJpegHandle&) = delete;
};

std::unique_ptr<QVImage> decodeJpeg(std::span<const uint8_t> data) {
    if (data.size() > kMaxFileBytes) return nullptr;
    TurboJpegHandle tj(tjInitDecompress());
    if (!tj.handle) return nullptr;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    auto* bytes = const_cast<unsigned char*>(data.data());
    const auto length = static_cast<unsigned long>(data.size());
    if (tjDecompressHeader3(tj.handle, bytes, length, &width, &height, &subsampling, &colorspace) != 0)
        return nullptr;
    if (width <= 0 || height <= 0 || !sizeProvable(uint64_t(width), uint64_t(height), data.size(), kJpegPixelsPerByte))
        return nullptr;
    auto image = std::make_unique<QVImage>();
    image->width = uint32_t(width);
    image->height = uint32_t(height);
    image->pixels.resize(size_t(width) * size_t(height) * 4);
    if (tjDecompress2(tj.handle, bytes, length, image->pixels.data(), width, width * 4, height, TJPF_RGBA, 0) != 0)
        return nullptr;
    return image;
}

bool isPng(std::span<const uint8_t> data) {
    return data.size() >= 8 && png_sig_cmp(data.data(), 0, 8) == 0;
}

bool isJpeg(std::span<const uint8_t> data) {
    return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

std::optional<std::vector<uint8_t>> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    if (size < 0 || uint64_t(size) > kMaxFileBytes) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<std::vector<uint8_t>> QVJpegDataForBuffer(const uint8_t* pixels, uint32_t width, int32_t height) {
    if (!pixels || width == 0 || height <= 0 || width > QVImageMaxSide || height > int32_t(QVImageMaxSide)) {
        logLine("Failed to compress image");
        return std::nullopt;
    }
    TurboJpegHandle tj(tjInitCompress());
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    if (!tj.handle || tjCompress2(tj.handle, pixels, int(width), int(width) * 4, height, TJPF_RGBX, &out, &outSize,
                                  TJSAMP_444, 100, TJFLAG_ACCURATEDCT) != 0) {
        if (out) tjFree(out);
        logLine("Failed to compress image");
        return std::nullopt;
    }
    std::vector<uint8_t> data(out, out + outSize);
    tjFree(out);
    return data;
}

std::optional<std::vector<uint8_t>> QVPngDataForBuffer(const uint8_t* pixels, int32_t width, int32_t height,
                                                       int32_t bytesPerRow) {
    if (!pixels || width <= 0 || height <= 0 || !sizeAllowed(uint64_t(width), uint64_t(height)) ||
        int64_t(bytesPerRow) < int64_t(width) * 4) {
        logLine("Failed to compress image");
        return std::nullopt;
    }
    // Drop the ignored fourth byte: libpng takes B, G, R rows.
    const size_t w = size_t(width), h = size_t(height);
    std::vector<uint8_t> bgr(w * h * 3);
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* src = pixels + y * size_t(bytesPerRow);
        uint8_t* dst = bgr.data() + y * w * 3;
        for (size_t x = 0; x < w; ++x) std::memcpy(dst + x * 3, src + x * 4, 3);
    }
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(width);
    png.height = png_uint_32(height);
    png.format = PNG_FORMAT_BGR;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, bgr.data(), png_int_32(w * 3), nullptr)) {
        logLine("Failed to compress image");
        return std::nullopt;
    }
    std::vector<uint8_t> data(size);
    if (!png_image_write_to_memory(&png, data.data(), &size, 0, bgr.data(), png_int_32(w * 3), nullptr)) {
        logLine("Failed to compress image");
        return std::nullopt;
    }
    data.resize(size);
    return data;
}

std::unique_ptr<QVImage> QVImageFromDataQuietly(std::span<const uint8_t> data) {
    if (isPng(data)) return decodePng(data);
    if (isJpeg(data)) return decodeJpeg(data);
    return nullptr;
}

std::unique_ptr<QVImage> QVImageFromData(std::span<const uint8_t> data) {
    std::unique_ptr<QVImage> image = QVImageFromDataQuietly(data);
    if (!image) logLine("Image not created from image source.");
    return image;
}

std::unique_ptr<QVImage> QVCGImageFromFile(const std::string& path) {
    const std::optional<std::vector<uint8_t>> bytes = readFile(path);
    if (!bytes) {
        logLine("Image source is NULL.");
        return nullptr;
    }
    return QVImageFromData(*bytes);
}

uint8_t* QVBitmapDataForCGImage(const QVImage& image) {
    const size_t count = size_t{image.width} * image.height;
    if (count == 0 || image.pixels.size() < count * 4) return nullptr;
    auto* out = static_cast<uint8_t*>(std::calloc(count, 4));
    if (!out) return nullptr;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* s = image.pixels.data() + i * 4;
        const unsigned a = s[3];
        // Drawn over the zeroed (black) buffer: each colour weighted by alpha, rounded.
        for (int c = 0; c < 3; ++c) out[i * 4 + c] = uint8_t((s[c] * a + 127) / 255);
        out[i * 4 + 3] = 255;
    }
    return out;
}
