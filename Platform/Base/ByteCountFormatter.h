#pragma once
// Byte counts as text in the file count style: decimal units (1 KB = 1000 bytes), "Zero KB" for
// 0, "N bytes" below 1000 ("1 byte" for one), whole kilobytes, megabytes with one decimal and
// larger units with two, rounded half up, trailing zeros dropped ("1.5 MB", "2 GB"). A count
// that rounds up to 1000 of a unit is written in the next unit ("1 MB", not "1000 KB").
// Stateless; any thread.
#include <cstdint>
#include <string>

namespace Platform {

class ByteCountFormatter {
public:
    static std::string stringFromByteCount(int64_t byteCount);
};

}  // namespace Platform
