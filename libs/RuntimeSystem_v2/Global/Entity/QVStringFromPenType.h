#pragma once
// The names of the values of the preferredPenType preference.
#include <cstdint>
#include <string>

// 0 "Finger", 1 "Adonit", 2 "Wacom", 3 "FiftyThree", 4 "ApplePencil", anything else "Unknown".
std::string QVStringFromPenType(int64_t penType);
