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

// A dark terminal: monospace lines in a few bright colours, a prompt, a selection bar and a
// cursor block.
void makeTerminal(Screen& s, Lcg& rng) {
    s.fill(0, 0, kScreen, kScreen, {30, 31, 38});
    s.fill(0, 0, kScreen, 22, {52, 53, 60});  // tab strip
    s.fill(8, 4, 120, 18, {30, 31, 38});
    const Rgb palette[] = {{204, 204, 204}, {106, 215, 121}, {229, 192, 123}, {97, 175, 239},
                           {224, 108, 117}, {198, 120, 221}, {86, 182, 194}};
    for (int line = 0; line < (kScreen - 30) / 14; ++line) {
        const int y = 30 + line * 14;
        if (line == 17) s.fill(0, y - 2, kScreen, 14, {62, 68, 81});  // selected line
        int x = 6;
        if (line % 6 == 0) {  // prompt: user in green, path in blue, then a command
            for (int i = 0; i < 8; ++i, x += 7) drawGlyph(s, x, y, 0.0, palette[1], rng);
            for (int i = 0; i < 12; ++i, x += 7) drawGlyph(s, x, y, 0.0, palette[3], rng);
            x += 7;
        }
        const int end = rng.range(120, kScreen - 8);
        while (x < end) {
            const Rgb ink = palette[rng.range(0, 6) < 4 ? 0 : rng.range(2, 6)];
            const int word = rng.range(2, 10);
            for (int i = 0; i < word && x < end; ++i, x += 7) drawGlyph(s, x, y, 0.0, ink, rng);
            x += 7;
        }
    }
    s.fill(6, 30 + 33 * 14, 7, 11, {204, 204, 204});  // cursor
}

// A spreadsheet: header row and column, a grid of thin lines, right-aligned figures, a few
// filled cells and a selected cell with a thick border.
void makeSpreadsheet(Screen& s, Lcg& rng) {
    constexpr int kRowH = 20, kHeaderW = 36, kToolbar = 40;
    s.fill(0, 0, kScreen, kScreen, {255, 255, 255});
    s.fill(0, 0, kScreen, kToolbar, {243, 243, 243});
    s.fill(0, kToolbar - 1, kScreen, 1, {212, 212, 212});
    const int widths[] = {72, 96, 64, 88, 72, 110};
    s.fill(0, kToolbar, kScreen, kRowH, {248, 249, 250});
    s.fill(0, kToolbar, kHeaderW, kScreen, {248, 249, 250});
    for (int row = 1; kToolbar + row * kRowH < kScreen; ++row) {
        const int y = kToolbar + row * kRowH;
        int x = kHeaderW;
        for (int col = 0; x < kScreen; ++col) {
            const int w = widths[col % 6];
            if ((row * 7 + col * 3) % 23 == 0) s.fill(x, y, w, kRowH, {255, 242, 204});
            if (row == 1) s.fill(x, y, w, kRowH, {217, 234, 211});
            const int digits = rng.range(2, std::max(2, w / 7 - 2));
            const Rgb ink = rng.range(0, 9) == 0 ? Rgb{192, 0, 0} : Rgb{32, 33, 36};
            for (int i = 0; i < digits; ++i) drawGlyph(s, x + w - 5 - (digits - i) * 7, y + 6, 0.0, ink, rng);
            x += w;
            s.fill(x - 1, kToolbar, 1, kScreen - kToolbar, {226, 227, 227});
        }
        s.fill(0, y - 1, kScreen, 1, {226, 227, 227});
        drawGlyph(s, 12, y + 6, 0.0, {95, 99, 104}, rng);
        drawGlyph(s, 19, y + 6, 0.0, {95, 99, 104}, rng);
    }
    s.fill(kHeaderW + 72, kToolbar + 5 * kRowH - 1, 96, 2, {26, 115, 232});
    s.fill(kHeaderW + 72, kToolbar + 6 * kRowH - 1, 96, 2, {26, 115, 232});
    s.fill(kHeaderW + 72 - 1, kToolbar + 5 * kRowH - 1, 2, kRowH + 1, {26, 115, 232});
    s.fill(kHeaderW + 168 - 1, kToolbar + 5 * kRowH - 1, 2, kRowH + 1, {26, 115, 232});
}

// A word-processor page on a grey desk: a ribbon of controls, then a white page with a heading,
// justified paragraphs and a small inset picture.
void makeOffice(Screen& s, Lcg& rng) {
    s.fill(0, 0, kScreen, kScreen, {230, 230, 230});
    s.fill(0, 0, kScreen, 56, {43, 87, 154});
    s.fill(0, 30, kScreen, 26, {243, 242, 241});
    for (int i = 0; i < 14; ++i) {
        s.fill(8 + i * 36, 34, 22, 18, {rng.range(180, 230), rng.range(180, 230), rng.range(180, 230)});
        s.frame(8 + i * 36, 34, 22, 18, {160, 160, 160});
    }
    for (int i = 0; i < 6; ++i) drawGlyph(s, 10 + i * 7, 10, 0.0, {255, 255, 255}, rng);
    const int left = 56, right = kScreen - 56;
    s.fill(left - 1, 70, right - left + 2, kScreen - 70, {200, 200, 200});
    s.fill(left, 71, right - left, kScreen - 71, {255, 255, 255});
    int y = 100;
    for (int i = 0; i < 24; ++i) drawGlyph(s, left + 30 + i * 7, y, 0.5, {31, 56, 100}, rng);
    y += 26;
    for (int para = 0; y < kScreen - 20; ++para) {
        const int lines = rng.range(3, 6);
        for (int l = 0; l < lines && y < kScreen - 20; ++l, y += 15) {
            const int end = l + 1 == lines ? rng.range(left + 120, right - 40) : right - 30;
            const bool inset = para == 1 && l < 4;
            for (int x = left + 30; x < (inset ? right - 150 : end); x += 6)
                if (rng.range(0, 6) > 0) drawGlyph(s, x, y, rng.range(0, 3) / 4.0, {40, 40, 40}, rng);
        }
        y += 9;
    }
    // Inset picture: a soft two-colour blend with a frame.
    for (int j = 0; j < 56; ++j)
        for (int i = 0; i < 110; ++i)
            s.set(right - 140 + i, 150 + j,
                  {120 + i / 2 + j / 3, 160 + j / 2, 200 - i / 3});
    s.frame(right - 140, 150, 110, 56, {90, 90, 90});
}

// Antialiased line of a function y = f(x) with a width in pixels, drawn column by column with
// coverage from the vertical distance corrected by the slope.
template <class F>
void plotCurve(Screen& s, int x0, int x1, F f, Rgb ink, double width) {
    for (int x = x0; x < x1; ++x) {
        const double y = f(x), slope = (f(x + 1) - f(x - 1)) / 2.0;
        const double scale = std::sqrt(1 + slope * slope);
        const double reach = width * scale / 2 + 1.5;
        for (int py = int(y - reach); py <= int(y + reach); ++py) {
            const double d = std::fabs(py - y) / scale;
            s.blend(x, py, ink, std::clamp(width / 2 + 0.5 - d, 0.0, 1.0));
        }
    }
}

// A chart: axes, a dotted grid, tick labels, three curves, a scatter of markers and a legend.
void makePlot(Screen& s, Lcg& rng) {
    s.fill(0, 0, kScreen, kScreen, {255, 255, 255});
    const int x0 = 60, y0 = 30, x1 = kScreen - 20, y1 = kScreen - 50;
    for (int gx = x0; gx <= x1; gx += 45)
        for (int y = y0; y <= y1; y += 3) s.set(gx, y, {220, 220, 220});
    for (int gy = y1; gy >= y0; gy -= 45)
        for (int x = x0; x <= x1; x += 3) s.set(x, gy, {220, 220, 220});
    s.fill(x0, y0, 1, y1 - y0 + 1, {40, 40, 40});
    s.fill(x0, y1, x1 - x0 + 1, 1, {40, 40, 40});
    for (int gx = x0; gx <= x1; gx += 45) {
        s.fill(gx, y1, 1, 5, {40, 40, 40});
        drawGlyph(s, gx - 6, y1 + 10, 0.25, {60, 60, 60}, rng);
        drawGlyph(s, gx + 1, y1 + 10, 0.25, {60, 60, 60}, rng);
    }
    for (int gy = y1; gy >= y0; gy -= 45) {
        s.fill(x0 - 5, gy, 5, 1, {40, 40, 40});
        drawGlyph(s, x0 - 24, gy - 4, 0.5, {60, 60, 60}, rng);
        drawGlyph(s, x0 - 17, gy - 4, 0.5, {60, 60, 60}, rng);
    }
    const double mid = (y0 + y1) / 2.0, amp = (y1 - y0) / 2.4;
    plotCurve(s, x0 + 1, x1, [&](double x) { return mid - amp * std::sin((x - x0) / 60.0); }, {31, 119, 180}, 2.0);
    plotCurve(s, x0 + 1, x1, [&](double x) { return mid - amp * 0.6 * std::cos((x - x0) / 37.0) * std::exp(-(x - x0) / 400.0); },
              {255, 127, 14}, 1.5);
    plotCurve(s, x0 + 1, x1, [&](double x) { return y1 - (x - x0) * (y1 - y0) / double(x1 - x0) * 0.8; },
              {44, 160, 44}, 1.0);
    for (int i = 0; i < 90; ++i) {  // scatter markers: small discs
        const double cx = x0 + 10 + rng.unit() * (x1 - x0 - 20);
        const double cy = mid - amp * 0.3 * std::sin(cx / 25.0) + (rng.unit() - 0.5) * 60;
        for (int j = -4; j <= 4; ++j)
            for (int k = -4; k <= 4; ++k)
                s.blend(int(cx) + k, int(cy) + j, {214, 39, 40}, std::clamp(3.5 - std::hypot(k, j), 0.0, 1.0));
    }
    s.fill(x1 - 130, y0 + 10, 120, 64, {255, 255, 255});
    s.frame(x1 - 130, y0 + 10, 120, 64, {180, 180, 180});
    const Rgb legend[] = {{31, 119, 180}, {255, 127, 14}, {44, 160, 44}};
    for (int k = 0; k < 3; ++k) {
        s.fill(x1 - 122, y0 + 24 + k * 18, 20, 2, legend[k]);
        for (int i = 0; i < 9; ++i) drawGlyph(s, x1 - 96 + i * 7, y0 + 19 + k * 18, 0.0, {50, 50, 50}, rng);
    }
}

}  // namespace

const char* contentKindName(ContentKind kind) {
    switch (kind) {
        case ContentKind::Text: return "text";
        case ContentKind::Interface: return "interface";
        case ContentKind::Gradient: return "gradient";
        case ContentKind::Photo: return "photo";
        case ContentKind::Terminal: return "terminal";
        case ContentKind::Spreadsheet: return "spreadsheet";
        case ContentKind::Office: return "office";
        case ContentKind::Plot: return "plot";
    }
    return "?";
}

std::vector<CorpusScreen> makeScreens() {
    std::vector<CorpusScreen> screens;
    for (int k = 0; k < kContentKindCount; ++k) {
        const auto kind = ContentKind(k);
        Lcg rng(uint64_t(kind) + 17);
        Screen screen;
        switch (kind) {
            case ContentKind::Text: makeText(screen, rng); break;
            case ContentKind::Interface: makeInterface(screen, rng); break;
            case ContentKind::Gradient: makeGradient(screen, rng); break;
            case ContentKind::Photo: makePhoto(screen, rng); break;
            case ContentKind::Terminal: makeTerminal(screen, rng); break;
            case ContentKind::Spreadsheet: makeSpreadsheet(screen, rng); break;
            case ContentKind::Office: makeOffice(screen, rng); break;
            case ContentKind::Plot: makePlot(screen, rng); break;
        }
        CorpusScreen out{kind, kScreen, kScreen, {}};
        out.bgra.resize(size_t(kScreen) * kScreen * 4);
        for (int y = 0; y < kScreen; ++y) std::memcpy(&out.bgra[size_t(y) * kScreen * 4], screen.row(y), size_t(kScreen) * 4);
        screens.push_back(std::move(out));
    }
    return screens;
}

std::vector<CorpusTile> makeScreenCorpus() {
    std::vector<CorpusTile> tiles;
    for (const CorpusScreen& screen : makeScreens())
        for (int ty = 0; ty < screen.height / kTileSide; ++ty)
            for (int tx = 0; tx < screen.width / kTileSide; ++tx) {
                CorpusTile tile{screen.kind, {}};
                for (int y = 0; y < kTileSide; ++y)
                    std::memcpy(&tile.bgra[size_t(y) * kTileSide * 4],
                                &screen.bgra[(size_t(ty * kTileSide + y) * size_t(screen.width) + size_t(tx * kTileSide)) * 4],
                                kTileSide * 4);
                tiles.push_back(tile);
            }
    return tiles;
}

}  // namespace CodecBench
