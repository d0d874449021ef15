#include "QVStringFromPenType.h"

#include <array>

std::string QVStringFromPenType(int64_t penType) {
    static constexpr std::array<const char*, 5> kNames = {"Finger", "Adonit", "Wacom", "FiftyThree", "ApplePencil"};
    if (penType < 0 || penType >= int64_t(kNames.size())) return "Unknown";
    return kNames[size_t(penType)];
}
