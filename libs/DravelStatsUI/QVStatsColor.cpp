#include "QVStatsColor.h"

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<QVStatsColor> QVStatsColor::colorWithHexString(std::string_view hex) {
    if (hex.size() != 6) return std::nullopt;
    double component[3];
    for (size_t i = 0; i < 3; ++i) {
        const int high = hexDigit(hex[2 * i]), low = hexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        component[i] = (high * 16 + low) / 255.0;
    }
    return QVStatsColor{component[0], component[1], component[2], 1};
}
