#include "CoderTestSupport.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace CoderTest {

namespace {

void put(std::vector<uint8_t>& tile, int x, int y, int b, int g, int r) {
    uint8_t* p = tile.data() + (y * 64 + x) * 4;
    p[0] = uint8_t(std::clamp(b, 0, 255));
    p[1] = uint8_t(std::clamp(g, 0, 255));
    p[2] = uint8_t(std::clamp(r, 0, 255));
    p[3] = 255;
}

}  // namespace

const char* pictureName(Picture kind) {
    switch (kind) {
    case Picture::Text: return "text";
    case Picture::UI: return "ui";
    case Picture::Gradient: return "gradient";
    case Picture::Photo: return "photo";
    case Picture::Noise: return "noise";
    case Picture::Flat: return "flat";
    }
    return "?";
}

std::vector<uint8_t> makeTile(Picture kind, uint32_t seed) {
    std::vector<uint8_t> tile(64 * 64 * 4);
    std::mt19937 rng(seed * 7919u + uint32_t(kind));
    switch (kind) {
    case Picture::Text: {
        // Dark glyph-like strokes on a light background: 1-2 pixel lines in 8x12 cells.
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) put(tile, x, y, 250, 248, 245);
        for (int cy = 0; cy + 12 <= 64; cy += 14)
            for (int cx = 0; cx + 8 <= 64; cx += 8) {
                const uint32_t glyph = rng();
                for (int s = 0; s < 5; ++s) {
                    if (!((glyph >> s) & 1)) continue;
                    const bool vertical = (glyph >> (s + 8)) & 1;
                    const int at = int((glyph >> (s * 3 + 12)) % 6);
                    for (int i = 0; i < (vertical ? 10 : 6); ++i) {
                        const int x = cx + (vertical ? at : i), y = cy + (vertical ? i : at + 2);
                        put(tile, x, y, 20, 20, 30);
                    }
                }
            }
        break;
    }
    case Picture::UI: {
        // Flat panels, a 1-pixel border, a coloured button with a highlight.
        const int accentB = int(rng() % 256), accentG = int(rng() % 256), accentR = int(rng() % 256);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const bool border = x == 3 || y == 3 || x == 60 || y == 60;
                const bool button = x >= 12 && x < 52 && y >= 24 && y < 40;
                if (border)
                    put(tile, x, y, 120, 120, 120);
                else if (button)
                    put(tile, x, y, accentB + (y == 24 ? 40 : 0), accentG + (y == 24 ? 40 : 0), accentR);
                else
                    put(tile, x, y, y < 16 ? 230 : 245, y < 16 ? 232 : 245, y < 16 ? 236 : 245);
            }
        break;
    }
    case Picture::Gradient: {
        const int b0 = int(rng() % 128), r0 = int(rng() % 128);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) put(tile, x, y, b0 + x * 2, 64 + (x + y), r0 + y * 2);
        break;
    }
    case Picture::Photo: {
        // Smooth shapes with soft shading and mild grain.
        const double fx = 0.05 + (rng() % 100) / 1000.0, fy = 0.04 + (rng() % 100) / 1000.0;
        std::normal_distribution<double> grain(0.0, 3.0);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const double v = std::sin(x * fx) * std::cos(y * fy);
                const double dx = x - 40.0, dy = y - 24.0;
                const double disc = dx * dx + dy * dy < 200 ? 60.0 : 0.0;
                put(tile, x, y, int(110 + 60 * v + grain(rng)), int(120 + 50 * v + disc + grain(rng)),
                    int(140 - 40 * v + disc / 2 + grain(rng)));
            }
        break;
    }
    case Picture::Noise:
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) put(tile, x, y, int(rng() % 256), int(rng() % 256), int(rng() % 256));
        break;
    case Picture::Flat: {
        const int b = int(rng() % 256), g = int(rng() % 256), r = int(rng() % 256);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) put(tile, x, y, b, g, r);
        break;
    }
    }
    return tile;
}

double psnr(const std::vector<uint8_t>& a, const uint8_t* b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / (64.0 * 64.0 * 3.0);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace CoderTest
