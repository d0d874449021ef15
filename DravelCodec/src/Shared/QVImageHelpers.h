#pragma once
// Moving pictures between raw pixel buffers and image formats: PNG (libpng) and JPEG (TurboJPEG).
// Used for debug dumps of changed regions and for loading and saving test images. Failures are
// reported by an empty result and one line on standard error. All functions may run on any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// A decoded image: 8-bit R, G, B, A (straight alpha), rows of width * 4 bytes.
struct QVImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// Decoded images are at most this many pixels a side and in all; larger ones are refused, and so
// are sizes the file is too small to hold (a header alone never sizes the pixel buffer).
inline constexpr uint32_t QVImageMaxSide = 16384;
inline constexpr uint64_t QVImageMaxPixels = uint64_t{1} << 26;

// JPEG (quality 100, no chroma subsampling) of width x height pixels in rows of width * 4 bytes,
// byte order R, G, B, ignored.
std::optional<std::vector<uint8_t>> QVJpegDataForBuffer(const uint8_t* pixels, uint32_t width, int32_t height);
// PNG (sRGB) of width x height pixels in rows of bytesPerRow bytes, byte order B, G, R, ignored.
std::optional<std::vector<uint8_t>> QVPngDataForBuffer(const uint8_t* pixels, int32_t width, int32_t height,
                                                       int32_t bytesPerRow);

// The first image of a PNG or JPEG file. Logs "Image source is NULL." when the file cannot be
// read and "Image not created from image source." when it does not decode; null in both cases.
std::unique_ptr<QVImage> QVCGImageFromFile(const std::string& path);
// The same for bytes in memory (logs only the second line).
std::unique_ptr<QVImage> QVImageFromData(std::span<const uint8_t> data);
// The same without a line, for bytes a peer sent: the caller says what failed, throttled.
std::unique_ptr<QVImage> QVImageFromDataQuietly(std::span<const uint8_t> data);

// The image drawn over black into a new buffer of width * height * 4 bytes (R, G, B, then 255);
// the caller frees it with free(). Null for an empty image or when memory runs out.
uint8_t* QVBitmapDataForCGImage(const QVImage& image);
