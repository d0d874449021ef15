#pragma once
// The shared appearance of the program's windows: colours by six-digit hexadecimal RGB strings
// and corner radii. Pure functions on any thread, but for activeToolbarColor (main thread), which
// follows the desktop's theme.
#include <Platform/Kit/Layer.h>

#include <optional>
#include <string_view>

// Exactly six hexadecimal digits (either case) → that colour with the alpha; anything else none.
std::optional<Platform::Kit::Color> colorWithHexStringAlpha(std::string_view hex, double alpha);
std::optional<Platform::Kit::Color> colorWithHexString(std::string_view hex);

class QVAppearanceMac {
public:
    static Platform::Kit::Color defaultRedColor();
    static Platform::Kit::Color defaultGrayColor();
    static Platform::Kit::Color defaultDarkGrayColor();
    static Platform::Kit::Color boardingDarkColor();
    static Platform::Kit::Color nexelGrayColor();
    // Under a dark desktop theme (the application palette's window darker than its text) the
    // palette's window colour; otherwise, or without an application, calibrated white 0.86.
    static Platform::Kit::Color activeToolbarColor();
    static bool darkAppearance();
    static double defaultCornerRadius() { return 4.0; }
    static double defaultVireoCornerRadius() { return 7.0; }
};
