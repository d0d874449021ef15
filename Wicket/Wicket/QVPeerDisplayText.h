#pragma once
// A peer's text (its host name, its platform string) made fit to show in an alert: control
// characters (C0, DEL, C1) and invalid UTF-8 dropped, then cut to 64 characters (code points).
// The result only ever fills a placeholder; it is never a format. Pure; any thread.
#include <cstddef>
#include <string>
#include <string_view>

inline constexpr size_t QVPeerDisplayTextLimit = 64;

std::string QVPeerDisplayText(std::string_view text, size_t limit = QVPeerDisplayTextLimit);
