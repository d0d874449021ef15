#include "QVAppearanceMac.h"

#include <CorvexFoundation/QVAppIdentity.h>

#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

using Platform::Kit::Color;

namespace {

// The table's strings are well-formed: a failure here is a typo in this file.
Color fixed(std::string_view hex) {
    return colorWithHexString(hex).value_or(Color{});
}

}  // namespace

std::optional<Color> colorWithHexStringAlpha(std::string_view hex, double alpha) {
    if (hex.size() != 6 || !std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    uint32_t rgb = 0;
    std::from_chars(hex.data(), hex.data() + hex.size(), rgb, 16);
    return Color{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha};
}

std::optional<Color> colorWithHexString(std::string_view hex) {
    return colorWithHexStringAlpha(hex, 1.0);
}

Color QVAppearanceMac::defaultRedColor() {
    return fixed(QuillonVireo() ? "EB0050" : "EB0048");
}
Color QVAppearanceMac::defaultGrayColor() {
    return fixed("353331");
}
Color QVAppearanceMac::defaultDarkGrayColor() {
    return fixed("282624");
}
Color QVAppearanceMac::boardingDarkColor() {
    return fixed("353330");
}
Color QVAppearanceMac::nexelGrayColor() {
    return fixed("7F7F7F");
}
bool QVAppearanceMac::darkAppearance() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    const QPalette palette = QGuiApplication::palette();
    return palette.color(QPalette::Active, QPalette::Window).lightnessF() <
           palette.color(QPalette::Active, QPalette::WindowText).lightnessF();
}

Color QVAppearanceMac::activeToolbarColor() {
    if (darkAppearance()) {
        const QColor window = QGuiApplication::palette().color(QPalette::Active, QPalette::Window);
        return Color{window.redF(), window.greenF(), window.blueF(), window.alphaF()};
    }
    return Color::white(0.86, 1.0);
}
