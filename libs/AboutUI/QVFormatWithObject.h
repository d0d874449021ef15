#pragma once
// A localised format with its first "%@" replaced by the object. The format is a translated text
// (the localisation tool can replace it), so it never drives a formatter.
#include <string>

inline std::string QVFormatWithObject(std::string format, const std::string& object) {
    if (const auto at = format.find("%@"); at != std::string::npos) format.replace(at, 2, object);
    return format;
}
