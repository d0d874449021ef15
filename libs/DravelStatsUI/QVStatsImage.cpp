#include "QVStatsImage.h"

#include <cairo.h>

#include <memory>

QVStatsImage::QVStatsImage(int width, int height, std::vector<uint32_t> pixels)
    : width_(width), height_(height), pixels_(std::move(pixels)) {}

uint32_t QVStatsImage::pixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] & 0xffffff;
}

bool QVStatsImage::writePng(const std::filesystem::path& path, std::string* error) const {
    if (width_ <= 0 || height_ <= 0) {
        if (error) *error = "empty image";
        return false;
    }
    // cairo reads the pixels without changing them; the surface lives only for this call.
    auto* data = reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(pixels_.data()));
    const int stride = width_ * 4;
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create_for_data(data, CAIRO_FORMAT_RGB24, width_, height_, stride), cairo_surface_destroy);
    const cairo_status_t status = cairo_surface_write_to_png(surface.get(), path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        if (error) *error = cairo_status_to_string(status);
        return false;
    }
    return true;
}
