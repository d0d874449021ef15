#pragma once
// A drawn graph's pixels: the stand-in for a layer's contents. 32 bits a pixel, the top byte
// unused and the rest red, green, blue (cairo's RGB24), rows from the top. A plain value.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class QVStatsImage {
public:
    QVStatsImage() = default;
    QVStatsImage(int width, int height, std::vector<uint32_t> pixels);

    int width() const { return width_; }
    int height() const { return height_; }
    // 0xRRGGBB of the pixel x from the left, y from the top; 0 outside the image.
    uint32_t pixelAt(int x, int y) const;
    const std::vector<uint32_t>& pixels() const { return pixels_; }

    // Writes the image as a PNG file; false with an error text when it cannot.
    bool writePng(const std::filesystem::path& path, std::string* error = nullptr) const;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint32_t> pixels_;  // width_ × height_, no padding
};
