#pragma once
// Text helpers shared by the property-list readers and writers (not part of the public API).
#include "../PlistValue.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Plist::detail {

// Nesting bound of every reader and writer whatever the caller's limits say, so recursion
// stays well inside the stack.
inline constexpr size_t kHardMaxDepth = 512;

bool isValidUTF8(std::string_view text);
void appendUTF8(std::string& out, uint32_t codePoint);
// UTF-16 code units (big- or little-endian bytes) as UTF-8; lone surrogates become U+FFFD.
std::string utf8FromUTF16(const uint8_t* bytes, size_t units, bool bigEndian);

// Shortest text that reads back to the same value at its width; "nan", "+infinity", "-infinity".
std::string formatReal(double value, bool single);
// Parses a whole decimal real (or the special names above); nullopt on any trailing text.
std::optional<double> parseReal(std::string_view text);

// "2001-01-01T00:00:00Z" for whole seconds (fractions dropped); nullopt outside years 1...9999.
std::optional<std::string> formatISODate(double secondsSince2001);
// Accepts "YYYY-MM-DDTHH:MM:SS[.fff]Z".
std::optional<double> parseISODate(std::string_view text);

// Characters an old-style string may hold without quotes.
bool isPlainStringChar(char c);

// Position, limits and error of the text readers.
class TextReaderState {
public:
    TextReaderState(std::string_view text, const ReadLimits& limits)
        : t_(text), limits_(limits), maxDepth_(std::min(limits.maxDepth, kHardMaxDepth)) {}
    const std::string& error() const { return error_; }

protected:
    std::nullopt_t fail(std::string text) {
        if (error_.empty()) error_ = std::move(text) + " (at byte " + std::to_string(pos_) + ")";
        return std::nullopt;
    }
    bool failed(std::string text) {
        fail(std::move(text));
        return false;
    }
    bool startsWith(std::string_view s) const { return t_.substr(pos_, s.size()) == s; }
    // Counts one more value at this depth against the limits.
    bool admitValue(size_t depth) {
        if (depth > maxDepth_) return failed("nesting deeper than the limit");
        if (++produced_ > limits_.maxObjects) return failed("more objects than the limit");
        return true;
    }
    // Counts string or data bytes against the byte limit.
    bool budgetBytes(size_t n) {
        if (n > limits_.maxBytes - std::min(producedBytes_, limits_.maxBytes)) return failed("more bytes than the limit");
        producedBytes_ += n;
        return true;
    }
    bool inputTooLarge() { return t_.size() > limits_.maxBytes && failed("input larger than the limit"); }

    std::string_view t_;
    const ReadLimits& limits_;
    size_t pos_ = 0;

private:
    size_t maxDepth_;
    size_t produced_ = 0;
    size_t producedBytes_ = 0;
    std::string error_;
};

std::string base64Encode(const std::vector<uint8_t>& bytes);
// Ignores whitespace; nullopt on any other character outside the alphabet or bad padding.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

}  // namespace Platform::Plist::detail
