#pragma once
// A peer's text (its host name, its platform string) made fit to show in a window, where it fills
// a placeholder of the program's own sentence (it is never a format):
// - each run of bytes that is not well-formed UTF-8 becomes one U+FFFD;
// - characters that could make the text look like something it is not, or move the program's own
//   words, are dropped: every default-ignorable code point (zero-width and invisible format
//   characters, soft hyphen, grapheme joiner, Hangul fillers, variation selectors, tag
//   characters, bidirectional marks, embeddings, overrides and isolates), every other control or
//   format character, line and paragraph separators, and characters drawn as nothing (U+2800
//   BRAILLE PATTERN BLANK, U+1D159, U+16FE4);
// - spaces of every width become one plain space per run, none at either end, so a name cannot
//   pad the sentence;
// - double quotation marks, guillemets, corner brackets and the marks drawn like them become an
//   apostrophe: the name sits between the sentence's own quotation marks and cannot seem to
//   close them;
// - what is left is cut to 64 characters (code points);
// - the result is one isolated run: U+2068 FIRST STRONG ISOLATE before it and U+2069 POP
//   DIRECTIONAL ISOLATE after it, so that whatever its direction, the sentence around it keeps
//   its order.
// Character properties are ICU's.
// Pure; any thread.
#include <cstddef>
#include <string>
#include <string_view>

inline constexpr size_t QVPeerDisplayTextLimit = 64;

// The marks around the run, in UTF-8.
inline constexpr std::string_view QVPeerDisplayTextIsolateStart = "\xE2\x81\xA8";  // U+2068
inline constexpr std::string_view QVPeerDisplayTextIsolateEnd = "\xE2\x81\xA9";    // U+2069

std::string QVPeerDisplayText(std::string_view text, size_t limit = QVPeerDisplayTextLimit);
