#pragma once
// A calibrated RGB colour with alpha, components 0 to 1, as the statistics window uses them.
#include <optional>
#include <string_view>

struct QVStatsColor {
    double red = 0, green = 0, blue = 0, alpha = 1;

    // Six hexadecimal digits "RRGGBB", alpha 1; nullopt for another length or other characters.
    static std::optional<QVStatsColor> colorWithHexString(std::string_view hex);
    static QVStatsColor lightGray() { return {2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0, 1}; }
    static QVStatsColor cyan() { return {0, 1, 1, 1}; }
    static QVStatsColor white() { return {1, 1, 1, 1}; }
    static QVStatsColor black() { return {0, 0, 0, 1}; }
    // The metered rate's colour, "FF005A".
    static QVStatsColor metered() { return *colorWithHexString("FF005A"); }

    QVStatsColor withAlpha(double a) const { return {red, green, blue, a}; }
    friend bool operator==(const QVStatsColor&, const QVStatsColor&) = default;
};
