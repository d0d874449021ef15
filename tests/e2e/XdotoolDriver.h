#pragma once
// xdotool on a private X display for the end-to-end tests: a command's output, and a visible
// window found by its name with its geometry (root pixels), an item (Quit) of the program's menu-bar window;
// and a file's text (the program's log).
// Header-only; any thread.
#include <algorithm>
#include <chrono>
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

// xdotool on the display; its standard output, or nothing when it failed. Bounded: a --sync wait
// ends only once the window or pointer reaches the state it waits for.
inline std::optional<std::string> xdotool(const std::string& display, const std::vector<std::string>& arguments) {
    std::string command = "DISPLAY=" + display + " timeout -k 5 30 xdotool";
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

// The visible windows of the display (of the process pid, when given), by id.
inline std::vector<std::string> visibleWindows(const std::string& display, long pid = 0) {
    std::vector<std::string> arguments{"search", "--onlyvisible"};
    if (pid > 0) arguments.insert(arguments.end(), {"--pid", std::to_string(pid)});
    else arguments.insert(arguments.end(), {"--class", "."});  // popups have no name
    std::vector<std::string> windows;
    std::istringstream lines(xdotool(display, arguments).value_or(""));
    for (std::string id; std::getline(lines, id);)
        if (!id.empty()) windows.push_back(id);
    return windows;
}

// Chooses an item of the program's menu-bar window (shown when no tray host runs) on the display:
// opens its first menu, then presses keys (xdotool key names: "Right" moves to the next menu, "Down"
// to the next item, "Return" chooses it). The onboarding window is first moved out of the menu's way.
// waitUntil(condition, limit) waits for a condition (a test's main-loop wait). False when the
// menu-bar window or its menu did not show.
template <typename WaitUntil>
bool chooseFromMenuBarWindow(const std::string& display, long pid, const WaitUntil& waitUntil, std::chrono::seconds limit,
                             const std::vector<std::string>& keys) {
    std::optional<FoundWindow> menuWindow;
    if (!waitUntil([&] { return (menuWindow = findWindow(display, "^Nexel View$")).has_value(); }, limit)) return false;
    // A window replaced meanwhile is out of the way too.
    if (const auto onboarding = findWindow(display, "^Onboarding$")) {
        if (!xdotool(display, {"windowunmap", "--sync", onboarding->id}) && findWindow(display, "^Onboarding$")) return false;
    }
    // The menu is open once its popup window shows: a window that was not there before the click
    // (an alert may still be going away, so counting them would not tell). A click that came before
    // the menu-bar window could take it is made again.
    const auto before = visibleWindows(display, pid);
    const auto menuShown = [&] {
        for (const auto& id : visibleWindows(display, pid))
            if (std::find(before.begin(), before.end(), id) == before.end()) return true;
        return false;
    };
    bool opened = false;
    for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
        if (!xdotool(display, {"mousemove", "--sync", std::to_string(menuWindow->x + 20), std::to_string(menuWindow->y + 10)}) ||
            !xdotool(display, {"click", "1"}))
            return false;
        opened = waitUntil(menuShown, std::chrono::seconds(15));
    }
    std::vector<std::string> arguments{"key"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    return opened && xdotool(display, arguments).has_value();
}

// Chooses Quit, the last item of the first menu of the program's menu-bar window.
template <typename WaitUntil>
bool chooseQuitFromMenuBarWindow(const std::string& display, long pid, const WaitUntil& waitUntil,
                                 std::chrono::seconds limit) {
    // Up from no item selects the last one.
    return chooseFromMenuBarWindow(display, pid, waitUntil, limit, {"Up", "Return"});
}
