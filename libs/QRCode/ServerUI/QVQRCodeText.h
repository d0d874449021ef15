#pragma once
// The table's text for key with its first "%@" replaced by the object. The text is a translation
// (the localisation tool can replace it), so it never drives a formatter.
#include <L10n/QVLocalizedString.h>

#include <string>

inline std::string QVQRCodeLocalizedWithObject(const char* key, const std::string& object) {
    std::string text = QVLocalizedString(key);
    if (const auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, object);
    return text;
}
