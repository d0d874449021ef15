// Strings files: UTF-8 or UTF-16 (with its byte-order mark) text holding either bare
// "key" = "value"; pairs or a whole property list in any form.
#include "PlistValue.h"

#include "internal/PlistDetail.h"

namespace Platform::Plist {

namespace {

// UTF-16 with a byte-order mark as UTF-8; any other bytes as they are, less a UTF-8 mark.
std::string textOf(std::span<const uint8_t> bytes) {
    if (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
        return detail::utf8FromUTF16(bytes.data() + 2, (bytes.size() - 2) / 2, bytes[0] == 0xFE);
    const size_t skip = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
    return std::string(bytes.begin() + std::ptrdiff_t(skip), bytes.end());
}

}  // namespace

std::optional<Dictionary> readStrings(std::span<const uint8_t> bytes, std::string* error, const ReadLimits& limits) {
    if (bytes.size() > limits.maxBytes) {
        if (error) *error = "input larger than the limit";
        return std::nullopt;
    }
    static constexpr std::string_view kBinaryMagic = "bplist";
    std::optional<Value> v;
    if (bytes.size() >= kBinaryMagic.size() &&
        std::string_view(reinterpret_cast<const char*>(bytes.data()), kBinaryMagic.size()) == kBinaryMagic) {
        v = readBinary(bytes, error, limits);
    } else {
        const std::string text = textOf(bytes);
        const size_t first = text.find_first_not_of(" \t\r\n");
        if (first != std::string::npos && text[first] == '<') {
            v = readXML(text, error, limits);
        } else {
            v = readOldStyle("{" + text + "\n}", error, limits);
            if (!v) v = readOldStyle(text, nullptr, limits);
        }
    }
    if (!v) return std::nullopt;
    if (!v->isDictionary()) {
        if (error) *error = "not a dictionary";
        return std::nullopt;
    }
    return std::move(*v->dictionary());
}

}  // namespace Platform::Plist
