#include <Platform/Base/Folders.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using Platform::LibraryFolder;

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(Folders, MapToXdgFoldersWithHomeDefaults) {
    struct Case {
        LibraryFolder folder;
        const char* variable;
        std::optional<std::string> value;
        std::string expected;
    };
    const Case cases[] = {
        {LibraryFolder::Logs, "XDG_STATE_HOME", "/xdg/state", "/xdg/state"},
        {LibraryFolder::Logs, "XDG_STATE_HOME", std::nullopt, "/home/tester/.local/state"},
        {LibraryFolder::ApplicationSupport, "XDG_DATA_HOME", "/xdg/data", "/xdg/data"},
        {LibraryFolder::ApplicationSupport, "XDG_DATA_HOME", "", "/home/tester/.local/share"},
        {LibraryFolder::Preferences, "XDG_CONFIG_HOME", "/xdg/config", "/xdg/config"},
        {LibraryFolder::Preferences, "XDG_CONFIG_HOME", "relative/config", "/home/tester/.config"},
        {LibraryFolder::Caches, "XDG_CACHE_HOME", "/xdg/cache", "/xdg/cache"},
        {LibraryFolder::Caches, "XDG_CACHE_HOME", std::nullopt, "/home/tester/.cache"},
    };
    ScopedEnv home("HOME", "/home/tester");
    for (const Case& c : cases) {
        ScopedEnv variable(c.variable, c.value);
        EXPECT_EQ(Platform::userLibraryPath(c.folder), c.expected)
            << c.variable << "=" << c.value.value_or("(unset)");
    }
}

TEST(Folders, RelativeOrMissingHomeFallsBackToTheAccountsHome) {
    ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
    for (std::optional<std::string> home : {std::optional<std::string>("relative"),
                                            std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedEnv variable("HOME", home);
        const auto path = Platform::userLibraryPath(LibraryFolder::Caches);
        // Never a path relative to the working folder.
        if (!path.empty()) {
            EXPECT_TRUE(path.is_absolute()) << path;
            EXPECT_EQ(path.filename(), ".cache");
        }
    }
}

TEST(Folders, ExecutableFacts) {
    const std::string path = Platform::executablePath();
    EXPECT_EQ(path.front(), '/');
    EXPECT_EQ(Platform::processName(), "PlatformBase_core_tests");
    EXPECT_EQ(std::filesystem::path(path).filename(), "PlatformBase_core_tests");
    EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
