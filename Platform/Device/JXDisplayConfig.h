#pragma once
// The virtual display's configuration: its size in points and whether it is HiDPI (two pixels
// per point). A plain value.
#include <cstdint>
#include <string>

class JXDisplayConfig {
public:
    static JXDisplayConfig displayConfigWithWidthHeightRetina(uint16_t width, uint16_t height, bool retina) {
        JXDisplayConfig config;
        config.width_ = width;
        config.height_ = height;
        config.retina_ = retina;
        return config;
    }

    uint16_t width() const { return width_; }
    uint16_t height() const { return height_; }
    bool retina() const { return retina_; }
    int scale() const { return retina_ ? 2 : 1; }

    std::string description() const {
        return "<JXDisplayConfig " + std::to_string(width_) + "x" + std::to_string(height_) + (retina_ ? " HiDPI>" : ">");
    }
    friend bool operator==(const JXDisplayConfig&, const JXDisplayConfig&) = default;

private:
    uint16_t width_ = 0;
    uint16_t height_ = 0;
    bool retina_ = false;
};
