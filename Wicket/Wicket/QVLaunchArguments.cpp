#include "QVLaunchArguments.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

struct Choice {
    std::string_view value;
    int number;
    std::string_view line;
};

constexpr std::array<Choice, 4> kComputeModes{{
    {"auto", 0, "QVAppDelegate::__boot(): auto compute mode selected."},
    {"metal", 1, "QVAppDelegate::__boot(): metal compute mode selected."},
    {"clGPU", 2, "QVAppDelegate::__boot(): clGPU compute mode selected."},
    {"clCPU", 3, "QVAppDelegate::__boot(): clCPU compute mode selected."},
}};

constexpr std::array<Choice, 3> kEngines{{
    {"auto", 0, "QVAppDelegate::__boot(): Dravel engine auto selected."},
    {"v2", 1, "QVAppDelegate::__boot(): Dravel engine v2 selected."},
    {"v3", 2, "QVAppDelegate::__boot(): Dravel engine v3 selected."},
}};

// The argument after the flag's first occurrence; none without the flag or a value after it.
std::optional<std::string> valueOf(const std::vector<std::string>& arguments, std::string_view flag) {
    if (arguments.size() < 2) return std::nullopt;
    const auto found = std::find(arguments.begin() + 1, arguments.end(), flag);
    if (found == arguments.end() || found + 1 == arguments.end()) return std::nullopt;
    return *(found + 1);
}

template <size_t N>
std::optional<int> choose(const std::vector<std::string>& arguments, std::string_view flag,
                          const std::array<Choice, N>& choices, std::vector<std::string>& lines) {
    const auto value = valueOf(arguments, flag);
    if (!value) return std::nullopt;
    for (const Choice& choice : choices) {
        if (*value == choice.value) {
            lines.emplace_back(choice.line);
            return choice.number;
        }
    }
    return 0;
}

}  // namespace

QVLaunchArguments QVLaunchArguments::parse(const std::vector<std::string>& arguments) {
    QVLaunchArguments result;
    result.fullscreen = arguments.size() > 1 && std::find(arguments.begin() + 1, arguments.end(), "-fullscreen") != arguments.end();
    result.computeMode = choose(arguments, "-computeMode", kComputeModes, result.printedLines);
    result.dravelEngineVersion = choose(arguments, "-dravelEngine", kEngines, result.printedLines);
    result.printPairingCode = arguments.size() > 1 && std::find(arguments.begin() + 1, arguments.end(), "-printPairingCode") != arguments.end();
    return result;
}
