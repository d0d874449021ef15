#pragma once
// Log helpers for text and values that come from the peer.
#include <Platform/PropertyList/PlistValue.h>

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr size_t QVPreferencesLogTextLimit = 1024;

// The text cut to QVPreferencesLogTextLimit characters (UTF-8 code points).
std::string QVPreferencesLogText(std::string_view text);
// A value's description, cut the same way; "(null)" for none.
std::string QVPreferencesLogValue(const Platform::Plist::Value* value);
