#include <CorvexKit/QVPeerLogText.h>

#include <cstdint>

namespace {

// Length of the well-formed UTF-8 sequence at text[i] and its code point; length 0 when the
// bytes there are not one (overlong forms, surrogates and values above U+10FFFF included).
struct Utf8Sequence {
    size_t length = 0;
    uint32_t codePoint = 0;
};

Utf8Sequence utf8SequenceAt(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    if (lead < 0x80) return {1, lead};
    size_t length;
    uint32_t codePoint;
    uint32_t smallest;
    if ((lead & 0xE0) == 0xC0) length = 2, codePoint = lead & 0x1F, smallest = 0x80;
    else if ((lead & 0xF0) == 0xE0) length = 3, codePoint = lead & 0x0F, smallest = 0x800;
    else if ((lead & 0xF8) == 0xF0) length = 4, codePoint = lead & 0x07, smallest = 0x10000;
    else return {};
    if (i + length > text.size()) return {};
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return {};
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
    }
    if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return {};
    return {length, codePoint};
}

// Characters beyond ASCII that a terminal or viewer acts on: C1 controls, line and paragraph
// separators, bidirectional embeddings, overrides and isolates.
bool isInvisibleControl(uint32_t codePoint) {
    return (codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x2028 || codePoint == 0x2029 ||
           (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069);
}

void appendHexByte(std::string& out, uint8_t byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

}  // namespace

std::string QVPeerLogText(std::string_view text, size_t limit) {
    std::string out;
    out.reserve(text.size() < limit ? text.size() : limit);
    size_t characters = 0;
    for (size_t i = 0; i < text.size() && characters < limit; ++characters) {
        const Utf8Sequence sequence = utf8SequenceAt(text, i);
        if (sequence.length == 0) {
            appendHexByte(out, static_cast<uint8_t>(text[i]));
            ++i;
            continue;
        }
        const uint32_t c = sequence.codePoint;
        if (sequence.length == 1) {
            switch (c) {
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\\': out += "\\\\"; break;
                default:
                    if (c < 0x20 || c == 0x7F) appendHexByte(out, static_cast<uint8_t>(c));
                    else out += static_cast<char>(c);
            }
        } else if (isInvisibleControl(c)) {
            for (size_t k = 0; k < sequence.length; ++k) appendHexByte(out, static_cast<uint8_t>(text[i + k]));
        } else {
            out.append(text.substr(i, sequence.length));
        }
        i += sequence.length;
    }
    return out;
}

std::string QVPeerLogValue(const Platform::Plist::Value* value) {
    return value ? QVPeerLogText(value->description()) : std::string("(null)");
}
