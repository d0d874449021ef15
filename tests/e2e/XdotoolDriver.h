#pragma once
// xdotool on a private X display for the end-to-end tests: a command's output, and a visible
// window found by its name with its geometry (root pixels); and a file's text (the program's log).
// Header-only; any thread.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// xdotool on the display; its standard output, or nothing when it failed.
inline std::optional<std::string> xdotool(const std::string& display, const std::vector<std::string>& arguments) {
    std::string command = "DISPLAY=" + display + " xdotool";
    for (const auto& argument : arguments) {
        command += " '";
        for (char c : argument) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += "'";
    }
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    return ::pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

// The first visible window whose name matches the pattern, and its geometry.
struct FoundWindow {
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;
};
inline std::optional<FoundWindow> findWindow(const std::string& display, const std::string& namePattern) {
    const auto ids = xdotool(display, {"search", "--onlyvisible", "--name", namePattern});
    if (!ids || ids->empty()) return std::nullopt;
    FoundWindow window;
    window.id = ids->substr(0, ids->find('\n'));
    const auto geometry = xdotool(display, {"getwindowgeometry", "--shell", window.id});
    if (!geometry) return std::nullopt;
    std::istringstream lines(*geometry);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        const int value = std::atoi(line.c_str() + equals + 1);
        if (key == "X") window.x = value;
        if (key == "Y") window.y = value;
        if (key == "WIDTH") window.width = value;
        if (key == "HEIGHT") window.height = value;
    }
    return window;
}
