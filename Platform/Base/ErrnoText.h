#pragma once
// The English text of an errno value, safe on any thread. strerror() may translate its text,
// which reads the environment (LANGUAGE, LC_*) while another thread could be changing it, and
// fills a shared buffer for unknown values; this reads neither.
#include <cstring>
#include <string>

inline std::string QVErrnoText(int err) {
    if (const char* text = ::strerrordesc_np(err)) return text;
    return "Unknown error " + std::to_string(err);
}
