#include "QVQRCode.h"

#include <CorvexFoundation/QVLog.h>

#include <png.h>
#include <qrencode.h>

#include <algorithm>
#include <memory>
#include <string>

std::optional<QVQRCodeSymbol> QVQRCodeEncode(std::string_view text) {
    // QRcode_encodeData takes a length, so the text needs no terminator and may hold any byte.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0) return std::nullopt;
    QVQRCodeSymbol symbol;
    symbol.width = code->width;
    const size_t count = size_t(code->width) * size_t(code->width);
    symbol.modules.resize(count);
    for (size_t i = 0; i < count; ++i) symbol.modules[i] = (code->data[i] & 1) != 0;
    return symbol;
}

QVQRCodeGeometry QVQRCodeGeometryFor(int width, int points) {
    if (width <= 0) return {};
    const int side = std::max(width, 4 * std::max(points, 0));
    const int scale = side / width;
    return {side, scale, (side - scale * width) / 2};
}

QVQRCodeImage QVQRCodeDraw(const QVQRCodeSymbol& symbol, int points) {
    const QVQRCodeGeometry g = QVQRCodeGeometryFor(symbol.width, points);
    QVQRCodeImage image{g.side, std::vector<uint8_t>(size_t(g.side) * size_t(g.side) * 4, 255)};
    const size_t stride = size_t(g.side) * 4;
    for (int r = 0; r < symbol.width; ++r) {
        for (int c = 0; c < symbol.width; ++c) {
            if (!symbol.dark(r, c)) continue;
            for (int y = 0; y < g.scale; ++y) {
                uint8_t* pixel = image.rgba.data() + size_t(g.margin + r * g.scale + y) * stride +
                                 size_t(g.margin + c * g.scale) * 4;
                for (int x = 0; x < g.scale; ++x, pixel += 4) pixel[0] = pixel[1] = pixel[2] = 0;
            }
        }
    }
    return image;
}

std::optional<QVQRCodeImage> QVCreateQRCodeImage(std::string_view payload, int points) {
    auto symbol = QVQRCodeEncode(payload);
    if (!symbol) {
        QVLogError("srcImageRef image");
        return std::nullopt;
    }
    return QVQRCodeDraw(*symbol, points);
}

std::vector<std::string> QVQRCodeTerminalLines(const QVQRCodeSymbol& symbol, int quietZone, bool ansiColours) {
    // Index: top light + 2 × bottom light.
    static constexpr const char* kCells[] = {" ", "\u2580", "\u2584", "\u2588"};
    const int zone = std::max(quietZone, 0);
    const int side = symbol.width + 2 * zone;
    const auto light = [&](int row, int column) {
        const int r = row - zone, c = column - zone;
        if (r < 0 || c < 0 || r >= symbol.width || c >= symbol.width) return row < side;
        return !symbol.dark(r, c);
    };
    std::vector<std::string> lines;
    for (int row = 0; row < side; row += 2) {
        std::string line = ansiColours ? "\x1b[97;40m" : "";
        for (int column = 0; column < side; ++column)
            line += kCells[int(light(row, column)) + 2 * int(light(row + 1, column))];
        if (ansiColours) line += "\x1b[0m";
        lines.push_back(std::move(line));
    }
    return lines;
}

bool QVQRCodeWritePNG(const QVQRCodeImage& image, const std::filesystem::path& path) {
    if (image.side <= 0 || image.rgba.size() != size_t(image.side) * size_t(image.side) * 4) return false;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.side);
    png.height = png_uint_32(image.side);
    png.format = PNG_FORMAT_RGBA;
    const bool ok = png_image_write_to_file(&png, path.c_str(), 0, image.rgba.data(), 0, nullptr) != 0;
    png_image_free(&png);
    return ok;
}
