#pragma once
// A peer's text (its host name, its platform string) made fit to show in a window, where it fills
// a placeholder of the program's own sentence (it is never a format):
// - each run of bytes that is not well-formed UTF-8 becomes one U+FFFD;
// - characters that could make the text look like something it is not, or move the program's own
//   words, are dropped: C0, DEL and C1 controls; bidirectional embeddings, overrides, isolates and
//   marks (U+202A-202E, U+2066-2069, U+200E, U+200F, U+061C); line and paragraph separators
//   (U+2028, U+2029); zero-width and invisible format characters (U+200B-200D, U+2060-2064,
//   U+206A-206F, U+FEFF, U+180E, U+FFF9-FFFB);
// - what is left is cut to 64 characters (code points);
// - the result is one isolated run: U+2068 FIRST STRONG ISOLATE before it and U+2069 POP
//   DIRECTIONAL ISOLATE after it, so that whatever its direction, the sentence around it keeps
//   its order.
// Pure; any thread.
#include <cstddef>
#include <string>
#include <string_view>

inline constexpr size_t QVPeerDisplayTextLimit = 64;

// The marks around the run, in UTF-8.
inline constexpr std::string_view QVPeerDisplayTextIsolateStart = "\xE2\x81\xA8";  // U+2068
inline constexpr std::string_view QVPeerDisplayTextIsolateEnd = "\xE2\x81\xA9";    // U+2069

std::string QVPeerDisplayText(std::string_view text, size_t limit = QVPeerDisplayTextLimit);
