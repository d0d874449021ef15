#include "ScreenCorpus.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace CodecBench {
namespace {

constexpr int kScreen = 512;

// Small fixed-seed generator so the corpus never depends on the standard library's engines.
class Lcg {
public:
    explicit Lcg(uint64_t seed) : m_state(seed * 6364136223846793005ull + 1442695040888963407ull) {}
    uint32_t next() {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(m_state >> 33);
    }
    int range(int lo, int hi) { return lo + int(next() % uint32_t(hi - lo + 1)); }
    double unit() { return double(next()) / 2147483648.0; }

private:
    uint64_t m_state;
};

struct Rgb {
    int r, g, b;
};

class Screen {
public:
    Screen() : m_pixels(size_t(kScreen) * kScreen * 4, 255) {}

    void blend(int x, int y, Rgb c, double coverage) {
        if (x < 0 || y < 0 || x >= kScreen || y >= kScreen || coverage <= 0) return;
        uint8_t* p = &m_pixels[(size_t(y) * kScreen + size_t(x)) * 4];
        const double a = std::min(coverage, 1.0);
        p[0] = uint8_t(std::lround(p[0] * (1 - a) + c.b * a));
        p[1] = uint8_t(std::lround(p[1] * (1 - a) + c.g * a));
        p[2] = uint8_t(std::lround(p[2] * (1 - a) + c.r * a));
    }
    void set(int x, int y, Rgb c) { blend(x, y, c, 1.0); }
    void fill(int x0, int y0, int w, int h, Rgb c) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) set(x, y, c);
    }
    void frame(int x0, int y0, int w, int h, Rgb c) {
        fill(x0, y0, w, 1, c);
        fill(x0, y0 + h - 1, w, 1, c);
        fill(x0, y0, 1, h, c);
        fill(x0 + w - 1, y0, 1, h, c);
    }
    const uint8_t* row(int y) const { return &m_pixels[size_t(y) * kScreen * 4]; }

private:
    std::vector<uint8_t> m_pixels;
};

// Glyph-like marks: stems, bars and dots on a 5x9 grid, drawn with 2x2 supersampled coverage
// at a sub-pixel offset so edges get the grey steps of anti-aliased text.
void drawGlyph(Screen& s, int x, int y, double offset, Rgb ink, Lcg& rng) {
    bool cells[9][5] = {};
    const int shape = rng.range(0, 5);
    const int top = rng.range(0, 1) ? 0 : 3;
    for (int r = top; r < 9; ++r) cells[r][0] = shape != 3;
    if (shape == 1 || shape == 4)
        for (int r = top; r < 9; ++r) cells[r][4] = true;
    if (shape != 0)
        for (int c = 0; c < 5; ++c) cells[top][c] = true, cells[8][c] = shape >= 2;
    if (shape == 2 || shape == 5)
        for (int c = 0; c < 5; ++c) cells[5][c] = true;
    if (shape == 3) cells[1][2] = true, cells[4][2] = true;
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 5; ++c)
            if (cells[r][c] && rng.range(0, 9) > 0) {
                // One cell covers one pixel, shifted right by offset: split between two pixels.
                s.blend(x + c, y + r, ink, 1.0 - offset);
                s.blend(x + c + 1, y + r, ink, offset);
            }
}

void makeText(Screen& s, Lcg& rng) {
    s.fill(0, 0, kScreen, kScreen, {255, 255, 255});
    s.fill(0, 0, 120, kScreen, {246, 246, 248});  // side column
    s.fill(120, 0, 1, kScreen, {220, 220, 224});
    for (int line = 0; line < kScreen / 16; ++line) {
        const int y = line * 16 + 4;
        int x = line % 7 == 0 ? 10 : 130;
        const int end = line % 5 == 4 ? rng.range(200, 400) : kScreen - 12;
        const bool heading = line % 9 == 0;
        const Rgb ink = heading ? Rgb{20, 20, 20} : line % 6 == 3 ? Rgb{28, 92, 200} : Rgb{50, 50, 55};
        while (x < end) {
            const int word = rng.range(2, 9);
            for (int i = 0; i < word && x < end; ++i, x += 7) drawGlyph(s, x, y, rng.range(0, 3) / 4.0, ink, rng);
            x += 5;
        }
    }
}

void roundedButton(Screen& s, int x, int y, int w, int h, Rgb fill, Rgb label, Lcg& rng) {
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const double dx = std::max({0.0, 4.0 - i, i - (w - 5.0)});
            const double dy = std::max({0.0, 4.0 - j, j - (h - 5.0)});
            const double d = std::sqrt(dx * dx + dy * dy);
            s.blend(x + i, y + j, fill, std::clamp(4.5 - d, 0.0, 1.0));
        }
    for (int i = 0; i < w / 7 - 2; ++i) drawGlyph(s, x + 7 + i * 7, y + (h - 9) / 2, 0.5, label, rng);
}

void makeInterface(Screen& s, Lcg& rng) {
    s.fill(0, 0, kScreen, kScreen, {236, 236, 236});
    for (int y = 0; y < 28; ++y) {  // title bar with a gentle gradient
        const int v = 232 - y * 20 / 28;
        s.fill(0, y, kScreen, 1, {v, v, v});
    }
    s.fill(0, 28, kScreen, 1, {190, 190, 190});
    const Rgb dots[3] = {{255, 95, 86}, {255, 189, 46}, {39, 201, 63}};
    for (int k = 0; k < 3; ++k)
        for (int j = -6; j <= 6; ++j)
            for (int i = -6; i <= 6; ++i)
                s.blend(14 + k * 20 + i, 14 + j, dots[k], std::clamp(6.5 - std::sqrt(double(i * i + j * j)), 0.0, 1.0));
    s.fill(0, 29, 150, kScreen - 29, {226, 228, 232});  // sidebar with icons and labels
    for (int row = 0; row < 14; ++row) {
        const int y = 40 + row * 28;
        if (row == 3) s.fill(4, y - 4, 142, 24, {200, 216, 246});
        const Rgb icon = {rng.range(40, 220), rng.range(40, 220), rng.range(40, 220)};
        s.fill(12, y, 16, 16, icon);
        s.frame(12, y, 16, 16, {icon.r / 2, icon.g / 2, icon.b / 2});
        for (int i = 0; i < rng.range(5, 14); ++i) drawGlyph(s, 36 + i * 7, y + 3, 0.0, {40, 40, 40}, rng);
    }
    s.fill(150, 29, 1, kScreen, {200, 200, 200});
    s.fill(151, 29, kScreen - 151, kScreen, {255, 255, 255});  // content pane: a table
    for (int row = 0; row < 15; ++row) {
        const int y = 60 + row * 22;
        if (row % 2) s.fill(151, y, kScreen - 151, 22, {244, 246, 250});
        if (row == 6) s.fill(151, y, kScreen - 151, 22, {47, 124, 246});
        const Rgb ink = row == 6 ? Rgb{255, 255, 255} : Rgb{30, 30, 30};
        for (int col = 0; col < 3; ++col)
            for (int i = 0; i < rng.range(4, 15); ++i) drawGlyph(s, 160 + col * 120 + i * 7, y + 6, 0.25, ink, rng);
    }
    for (int col = 1; col < 3; ++col) s.fill(151 + col * 120, 40, 1, 420, {222, 222, 222});
    s.fill(151, 40, kScreen - 151, 20, {246, 246, 246});
    s.fill(151, 59, kScreen - 151, 1, {210, 210, 210});
    s.fill(151, 470, kScreen - 151, 42, {236, 236, 236});
    roundedButton(s, 300, 478, 90, 26, {47, 124, 246}, {255, 255, 255}, rng);
    roundedButton(s, 400, 478, 90, 26, {255, 255, 255}, {30, 30, 30}, rng);
}

Rgb randomColor(Lcg& rng) {
    return {rng.range(0, 255), rng.range(0, 255), rng.range(0, 255)};
}

void makeGradient(Screen& s, Lcg& rng) {
    for (int region = 0; region < 4; ++region) {
        const int x0 = (region % 2) * 256, y0 = (region / 2) * 256;
        const Rgb a = randomColor(rng), b = randomColor(rng);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                double t;
                switch (region) {
                    case 0: t = x / 255.0; break;
                    case 1: t = y / 255.0; break;
                    case 2: t = (x + y) / 510.0; break;
                    default: t = std::min(1.0, std::hypot(x - 128.0, y - 128.0) / 181.0); break;
                }
                s.set(x0 + x, y0 + y,
                      {int(std::lround(a.r + (b.r - a.r) * t)), int(std::lround(a.g + (b.g - a.g) * t)),
                       int(std::lround(a.b + (b.b - a.b) * t))});
            }
    }
}

// Value noise: a lattice of random values, bilinearly interpolated with a smooth step.
class ValueNoise {
public:
    ValueNoise(int cells, Lcg& rng) : m_cells(cells), m_values(size_t(cells + 1) * size_t(cells + 1)) {
        for (double& v : m_values) v = rng.unit();
    }
    double at(double u, double v) const {  // u, v in [0, 1)
        const double x = u * m_cells, y = v * m_cells;
        const int i = int(x), j = int(y);
        const double fx = smooth(x - i), fy = smooth(y - j);
        auto val = [&](int a, int b) { return m_values[size_t(b) * size_t(m_cells + 1) + size_t(a)]; };
        const double top = val(i, j) + (val(i + 1, j) - val(i, j)) * fx;
        const double bottom = val(i, j + 1) + (val(i + 1, j + 1) - val(i, j + 1)) * fx;
        return top + (bottom - top) * fy;
    }

private:
    static double smooth(double t) { return t * t * (3 - 2 * t); }
    int m_cells;
    std::vector<double> m_values;
};

void makePhoto(Screen& s, Lcg& rng) {
    const ValueNoise coarse(4, rng), mid(16, rng), fine(64, rng), tint(6, rng), shade(24, rng);
    for (int y = 0; y < kScreen; ++y)
        for (int x = 0; x < kScreen; ++x) {
            const double u = x / double(kScreen), v = y / double(kScreen);
            const double light = 0.55 * coarse.at(u, v) + 0.3 * mid.at(u, v) + 0.15 * fine.at(u, v);
            const double hue = tint.at(u, v), detail = shade.at(u, v) - 0.5;
            const double grain = (rng.unit() - 0.5) * 14.0;
            const double r = 255 * light * (0.7 + 0.5 * hue) + 40 * detail + grain;
            const double g = 255 * light * (0.9 - 0.2 * hue) + 25 * detail + grain;
            const double b = 255 * light * (1.1 - 0.6 * hue) - 20 * detail + grain;
            auto byte = [](double c) { return int(std::clamp(std::lround(c), 0L, 255L)); };
            s.set(x, y, {byte(r), byte(g), byte(b)});
        }
}

}  // namespace

const char* contentKindName(ContentKind kind) {
    switch (kind) {
        case ContentKind::Text: return "text";
        case ContentKind::Interface: return "interface";
        case ContentKind::Gradient: return "gradient";
        case ContentKind::Photo: return "photo";
    }
    return "?";
}

std::vector<CorpusTile> makeScreenCorpus() {
    std::vector<CorpusTile> tiles;
    const ContentKind kinds[] = {ContentKind::Text, ContentKind::Interface, ContentKind::Gradient, ContentKind::Photo};
    for (ContentKind kind : kinds) {
        Lcg rng(uint64_t(kind) + 17);
        Screen screen;
        switch (kind) {
            case ContentKind::Text: makeText(screen, rng); break;
            case ContentKind::Interface: makeInterface(screen, rng); break;
            case ContentKind::Gradient: makeGradient(screen, rng); break;
            case ContentKind::Photo: makePhoto(screen, rng); break;
        }
        for (int ty = 0; ty < kScreen / kTileSide; ++ty)
            for (int tx = 0; tx < kScreen / kTileSide; ++tx) {
                CorpusTile tile{kind, {}};
                for (int y = 0; y < kTileSide; ++y)
                    std::memcpy(&tile.bgra[size_t(y) * kTileSide * 4], screen.row(ty * kTileSide + y) + tx * kTileSide * 4,
                                kTileSide * 4);
                tiles.push_back(tile);
            }
    }
    return tiles;
}

}  // namespace CodecBench
