#pragma once
// Text the peer supplies (names, keys, values, parser errors about its bytes), made safe for one
// log line: cut to a bounded number of characters, and every character that could end the line,
// rewrite the terminal or reorder what is shown escaped, so a peer can neither forge a line nor
// hide one. Stateless; any thread.
//
// Escapes: "\n", "\r", "\t", "\\" for a backslash, "\xNN" for every other C0 control and DEL,
// for each byte of a C1 control, a line or paragraph separator or a bidirectional formatting
// character (U+0080–U+009F, U+2028, U+2029, U+202A–U+202E, U+2066–U+2069), and for each byte
// that is not part of well-formed UTF-8. Everything else is kept as it stands.
#include <Platform/PropertyList/PlistValue.h>

#include <cstddef>
#include <string>
#include <string_view>

// Most characters (UTF-8 code points) of peer text in one log line.
inline constexpr size_t QVPeerLogTextLimit = 1024;

// The text cut to `limit` characters (a byte that is not well-formed UTF-8 counts as one),
// then escaped; never splits a UTF-8 sequence.
std::string QVPeerLogText(std::string_view text, size_t limit = QVPeerLogTextLimit);
// A value's description cut and escaped the same way; "(null)" for none.
std::string QVPeerLogValue(const Platform::Plist::Value* value);
