#include "QVStatsColor.h"

#include <CorvexFoundation/QVStringUtils.h>

std::optional<QVStatsColor> QVStatsColor::colorWithHexString(std::string_view hex) {
    const auto rgb = CorvexFoundation::rgbFromHexString(hex);
    if (!rgb) return std::nullopt;
    double component[3];
    for (size_t i = 0; i < 3; ++i) component[i] = (*rgb)[i] / 255.0;
    return QVStatsColor{component[0], component[1], component[2], 1};
}
