#include "QVPeerDisplayText.h"

#include <cstdint>

#include <unicode/uchar.h>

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

// Characters a peer's text never shows: they are invisible or blank, break the line, or change
// the direction or order of what is around them.
bool hidden(uint32_t c) {
    const auto character = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(character, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return true;
    switch (u_charType(character)) {
    case U_CONTROL_CHAR:  // C0, DEL, C1
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    default:
        break;
    }
    // Drawn as nothing though neither spaces nor ignorable: the Braille blank, the null notehead,
    // the Khitan filler.
    return c == 0x2800 || c == 0x1D159 || c == 0x16FE4;
}

// Spaces of every width (and tabs' kin): shown as one plain space.
bool space(uint32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// Double quotation marks, guillemets, corner brackets and the marks drawn like them: the name sits
// between the program's own quotation marks and must not seem to close them.
bool quoteLike(uint32_t c) {
    switch (c) {
    case 0x0022: case 0x00AB: case 0x00BB: case 0x02BA: case 0x02DD: case 0x02EE: case 0x05F4:
    case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x2033: case 0x2036: case 0x2039:
    case 0x203A: case 0x275D: case 0x275E: case 0x2E42: case 0x3003: case 0xFF02: case 0xFF62:
    case 0xFF63:
        return true;
    default:
        return (c >= 0x300C && c <= 0x300F) || (c >= 0x301D && c <= 0x301F) || (c >= 0xFE41 && c <= 0xFE44) ||
               (c >= 0x1F676 && c <= 0x1F678);
    }
}

}  // namespace

std::string QVPeerDisplayText(std::string_view text, size_t limit) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD
    std::string shown;
    size_t characters = 0;
    bool inBadRun = false;
    bool spacePending = false;  // a run of spaces after something shown: written before the next
    // The cut falls before a space that leaves no room for a character after it.
    const auto add = [&](std::string_view character) {
        if (spacePending) {
            spacePending = false;
            if (characters + 2 > limit) {
                characters = limit;
                return;
            }
            shown.push_back(' ');
            ++characters;
        }
        shown.append(character);
        ++characters;
    };
    for (size_t at = 0; at < text.size() && characters < limit;) {
        uint32_t codePoint = 0;
        const size_t length = decode(text, at, codePoint);
        if (length == 0) {
            if (!inBadRun) add(replacement);
            inBadRun = true;
            ++at;
            continue;
        }
        inBadRun = false;
        if (space(codePoint) && !hidden(codePoint)) {
            spacePending = !shown.empty();
        } else if (quoteLike(codePoint)) {
            add("'");
        } else if (!hidden(codePoint)) {
            add(text.substr(at, length));
        }
        at += length;
    }
    return std::string(QVPeerDisplayTextIsolateStart) + shown + std::string(QVPeerDisplayTextIsolateEnd);
}
