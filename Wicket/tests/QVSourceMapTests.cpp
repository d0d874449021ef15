// The README's layout table is the map of the source tree: every top folder, every library and
// every platform area has its line, and every folder it names exists.
#include <gtest/gtest.h>

#include <QVTestSupport/TempFolder.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Map {
    std::set<std::string> folders;  // the first column's names, without a trailing "/"
    std::string text;               // the section
};

Map readMap() {
    const std::string readme = readFile(fs::path(QV_SOURCE_ROOT) / "README.md");
    Map map;
    const auto start = readme.find("## Layout\n");
    if (start == std::string::npos) return map;
    const auto end = readme.find("\n## ", start + 1);
    map.text = readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t at = 0;
    while ((at = map.text.find("\n| ", at)) != std::string::npos) {
        const auto cellEnd = map.text.find(" |", at + 3);
        if (cellEnd == std::string::npos) break;
        const std::string cell = map.text.substr(at + 3, cellEnd - at - 3);
        at = cellEnd;
        for (size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open)) {
            const auto close = cell.find('`', open + 1);
            if (close == std::string::npos) break;
            std::string name = cell.substr(open + 1, close - open - 1);
            if (name.ends_with('/')) name.pop_back();
            map.folders.insert(name);
            open = close + 1;
        }
    }
    return map;
}

std::vector<std::string> subfolders(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && !name.starts_with('.') && !name.starts_with("build")) names.push_back(name);
    }
    return names;
}

TEST(SourceMap, EveryTopFolderLibraryAndPlatformAreaHasItsLine) {
    const Map map = readMap();
    ASSERT_FALSE(map.folders.empty()) << "no layout table";
    const fs::path root = QV_SOURCE_ROOT;
    for (const auto& top : subfolders(root)) {
        const bool listed = std::any_of(map.folders.begin(), map.folders.end(), [&](const std::string& name) {
            return name == top || name.starts_with(top + "/");
        });
        EXPECT_TRUE(listed) << top;
    }
    for (const char* parent : {"libs", "Platform"}) {
        for (const auto& name : subfolders(root / parent)) {
            const std::string folder = std::string(parent) + "/" + name;
            EXPECT_TRUE(map.folders.contains(folder)) << folder;
        }
    }
    for (const auto& name : map.folders) {
        EXPECT_TRUE(fs::is_directory(root / name)) << name << " is listed but does not exist";
    }
}

TEST(SourceMap, SaysOnceWhatTheMacFoldersHold) {
    const Map map = readMap();
    constexpr std::string_view kSaid = "named `Mac` or `macOS`";
    size_t said = 0;
    for (size_t at = map.text.find(kSaid); at != std::string::npos; at = map.text.find(kSaid, at + 1)) ++said;
    EXPECT_EQ(said, 1u);
    EXPECT_NE(map.text.find("hold the Linux implementation"), std::string::npos);
}

}  // namespace
