#pragma once
// Text the peer supplies (names, keys, values, parser errors about its bytes), made safe for one
// log line: cut to a bounded number of characters. Stateless; any thread.
#include <Platform/PropertyList/PlistValue.h>

#include <cstddef>
#include <string>
#include <string_view>

// Most characters (UTF-8 code points) of peer text in one log line.
inline constexpr size_t QVPeerLogTextLimit = 1024;

// The text cut to QVPeerLogTextLimit characters; never splits a UTF-8 sequence.
std::string QVPeerLogText(std::string_view text);
// A value's description cut the same way; "(null)" for none.
std::string QVPeerLogValue(const Platform::Plist::Value* value);
