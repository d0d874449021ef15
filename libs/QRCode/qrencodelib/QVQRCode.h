#pragma once
// QR symbols of a text (libqrencode: the smallest version that fits, level M, 8-bit mode, case
// sensitive), drawn as black modules on white into an 8-bit RGBA image, and written as PNG.
// Pure functions; any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One symbol: width × width modules, true for dark.
struct QVQRCodeSymbol {
    int width = 0;
    std::vector<bool> modules;  // row by row
    bool dark(int row, int column) const { return modules[size_t(row) * size_t(width) + size_t(column)]; }
};

// Side S = max(w, 4 × points) pixels, module scale k = S / w and margin m = (S − k × w) / 2.
struct QVQRCodeGeometry {
    int side = 0;
    int scale = 0;
    int margin = 0;
};

// Non-premultiplied RGBA, side × side pixels, side × 4 bytes a row.
struct QVQRCodeImage {
    int side = 0;
    std::vector<uint8_t> rgba;
};

// The symbol of the text's bytes; none when it does not fit in one symbol.
std::optional<QVQRCodeSymbol> QVQRCodeEncode(std::string_view text);
// The image geometry of a symbol of width modules at points points; a zero width gives zeros.
QVQRCodeGeometry QVQRCodeGeometryFor(int width, int points);
QVQRCodeImage QVQRCodeDraw(const QVQRCodeSymbol& symbol, int points);
// The image of the payload at points points (logs "srcImageRef image" when none can be made).
std::optional<QVQRCodeImage> QVCreateQRCodeImage(std::string_view payload, int points);
// The symbol as text for a terminal, two module rows a line in UTF-8 half blocks, inside a quiet
// zone of quietZone light modules on every side. Light modules are the ink (as a terminal shows
// light text on a dark ground); with ansiColours each line also sets white on black and resets
// at its end, so the code reads the same on a light terminal.
std::vector<std::string> QVQRCodeTerminalLines(const QVQRCodeSymbol& symbol, int quietZone, bool ansiColours);
// The image as a PNG file; false when it cannot be written.
bool QVQRCodeWritePNG(const QVQRCodeImage& image, const std::filesystem::path& path);
