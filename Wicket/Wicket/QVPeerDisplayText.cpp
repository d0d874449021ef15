#include "QVPeerDisplayText.h"

#include <cstdint>

namespace {

// Length of the well-formed UTF-8 sequence at text[at] and its code point; 0 when ill-formed.
size_t decode(std::string_view text, size_t at, uint32_t& codePoint) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    size_t length = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, codePoint = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, codePoint = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, codePoint = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

// Characters a peer's text never shows: they are invisible, break the line, or change the
// direction or order of what is around them.
bool hidden(uint32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return true;  // C0, DEL, C1
    if (c == 0x061C || c == 0x180E || c == 0xFEFF) return true;
    if (c >= 0x200B && c <= 0x200F) return true;  // zero-width space, joiners, LRM, RLM
    if (c >= 0x2028 && c <= 0x202E) return true;  // line and paragraph separators, embeddings, overrides
    if (c >= 0x2060 && c <= 0x206F) return true;  // word joiner, invisible operators, isolates, deprecated
    return c >= 0xFFF9 && c <= 0xFFFB;            // interlinear annotation
}

}  // namespace

std::string QVPeerDisplayText(std::string_view text, size_t limit) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD
    std::string shown(QVPeerDisplayTextIsolateStart);
    size_t characters = 0;
    bool inBadRun = false;
    for (size_t at = 0; at < text.size() && characters < limit;) {
        uint32_t codePoint = 0;
        const size_t length = decode(text, at, codePoint);
        if (length == 0) {
            if (!inBadRun) {
                shown.append(replacement);
                ++characters;
            }
            inBadRun = true;
            ++at;
            continue;
        }
        inBadRun = false;
        if (!hidden(codePoint)) {
            shown.append(text.substr(at, length));
            ++characters;
        }
        at += length;
    }
    shown.append(QVPeerDisplayTextIsolateEnd);
    return shown;
}
