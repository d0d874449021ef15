// Dynamic localisation: custom tables, the two pseudo-localisations, start-up, the private
// folder and the dev-tool operations on the defaults.
#include <L10n/QVL10n.h>
#include <L10n/QVL10nFiles.h>
#include <L10n/QVLocalizedString.h>

#include <CorvexFoundation/QVCrashReporterLog.h>
#include <Platform/Base/NotificationCenter.h>
#include <Platform/Base/UserDefaults.h>

#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
namespace Plist = Platform::Plist;

namespace {

int logged(std::string_view ending) {
    int n = 0;
    for (const auto& line : QVCrashReporterLogLines()) n += line.ends_with(ending);
    return n;
}

class L10nDynamic : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::UserDefaults::resetStandardForTesting();
        QVL10nResetActiveBundleForTesting();
        QVCrashReporterLogClear();
    }
    void TearDown() override {
        QVL10nResetActiveBundleForTesting();
        Platform::UserDefaults::resetStandardForTesting();
    }
    fs::path privateFolder() const { return runtime_.path() / "com.nexelview.quillon.ostra.mac"; }
    Plist::Dictionary read(const fs::path& path) { return QVL10nLoadStringsAtURL(path).value_or(Plist::Dictionary{}); }

    TempFolder runtime_, config_, files_;
    ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
    ScopedEnv configEnv_{"XDG_CONFIG_HOME", config_.path().c_str()};
};

}  // namespace

TEST_F(L10nDynamic, PseudoLocalisationsKeepEntriesAndCountUtf16Units) {
    const auto source = files_.write("src.strings",
                                     "\"pct\" = \"100%\";\n\"fmt\" = \"Save %@ now\";\n\"empty\" = \"\";\n"
                                     "\"accent\" = \"\xC3\xA9\";\n\"emoji\" = \"\xF0\x9F\x98\x80!\";\n"
                                     "\"quote\" = \"Say \\\"hi\\\"\";\n");
    auto doubled = makeDoubleLengthStringsFromFile(source);
    ASSERT_TRUE(doubled);
    EXPECT_EQ(doubled->parent_path(), privateFolder());
    const auto d = read(*doubled);
    ASSERT_EQ(d.size(), 6u);
    EXPECT_EQ(*d.at("pct").string(), "100%100");
    EXPECT_EQ(*d.at("fmt").string(), "Save %@ nowSave @ now");
    EXPECT_EQ(*d.at("quote").string(), "Say \"hi\"Say \"hi\"");
    EXPECT_EQ(logged("invalid double.strings file"), 0);

    auto xxx = makeXxxStringsFromFile(source);
    ASSERT_TRUE(xxx);
    const auto x = read(*xxx);
    EXPECT_EQ(*x.at("empty").string(), "");
    EXPECT_EQ(*x.at("accent").string(), "X");
    EXPECT_EQ(*x.at("emoji").string(), "XXX");
    EXPECT_EQ(*x.at("fmt").string(), "XXXXXXXXXXX");
}

TEST_F(L10nDynamic, ACustomFileBecomesTheActiveTableAndIsRemembered) {
    EXPECT_EQ(QVLocalizedString("title"), "Title");
    const auto custom = files_.write("custom.strings", "\"title\" = \"Eigener Titel\";\n");
    ASSERT_TRUE(QVL10nSetDevStringsFile(custom));
    EXPECT_EQ(QVLocalizedString("title"), "Eigener Titel");
    EXPECT_FALSE(QVL10nActiveBundleIsMain());
    EXPECT_EQ(QVL10nDevStringsFilePath(), custom);
    EXPECT_EQ(QVL10nActiveStringsFileURL(), custom);
    EXPECT_EQ(QVL10nActiveBundle()->bundlePath(), privateFolder() / "L10n.bundle");

    // A folder is refused and changes nothing.
    EXPECT_FALSE(QVL10nSetDevStringsFile(files_.path()));
    EXPECT_EQ(logged("String file doesnt exist at path: " + files_.path().string()), 1);
    EXPECT_EQ(QVL10nDevStringsFilePath(), custom);
    EXPECT_EQ(QVLocalizedString("title"), "Eigener Titel");

    ASSERT_TRUE(QVL10nSetDevStringsFile(std::nullopt));
    EXPECT_FALSE(QVL10nDevStringsFilePath());
    EXPECT_EQ(QVL10nActiveStringsFileURL(), QVL10nStringsFilePathForLanguage("en"));
}

TEST_F(L10nDynamic, WithBothFlagsStartUpEndsOnTheXxxTableMadeFromTheCustomOne) {
    const auto custom = files_.write("custom.strings", "\"title\" = \"Custom\";\n");
    ASSERT_TRUE(QVL10nSetDevStringsFile(custom));
    QVL10nResetActiveBundleForTesting();
    QVL10nDoubleLengthSetEnabled(true);
    QVL10nXxxSetEnabled(true);
    QVL10nSetup(false);
    EXPECT_TRUE(QVL10nActiveBundleIsMain());
    QVL10nSetup(true);
    EXPECT_EQ(QVLocalizedString("title"), "XXXXXX");
    EXPECT_EQ(*read(privateFolder() / "double.strings").at("title").string(), "CustomCustom");
    EXPECT_EQ(logged("!!!!! l10n Xxx Enabled !!!!"), 1);

    QVL10nReset();
    EXPECT_FALSE(QVL10nDoubleLengthEnabled());
    EXPECT_FALSE(QVL10nXxxEnabled());
    EXPECT_FALSE(QVL10nDevStringsFilePath());
}

TEST_F(L10nDynamic, AStoredPathThatIsGoneIsIgnoredAtStartUp) {
    Platform::UserDefaults::standard().setObjectForKey(Plist::Value((files_.path() / "gone.strings").string()),
                                                      QVL10nDevStringsPathKey);
    QVL10nSetup(true);
    EXPECT_TRUE(QVL10nActiveBundleIsMain());
    EXPECT_EQ(QVLocalizedString("title"), "Title");
    EXPECT_EQ(logged("String file doesnt exist at path: " + (files_.path() / "gone.strings").string()), 1);
}

TEST_F(L10nDynamic, ThePrivateFolderIsOwnerOnlyAndLinksAreNeverFollowed) {
    const auto custom = files_.write("custom.strings", "\"title\" = \"One\";\n");
    ASSERT_TRUE(QVL10nUseCustomStringsFile(custom));
    struct stat info {};
    ASSERT_EQ(::lstat(privateFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A link in place of the generated bundle is removed as a link: what it points at survives.
    const auto victim = files_.write("victim/keep.txt", "keep");
    fs::remove_all(privateFolder() / "L10n.bundle");
    fs::create_directory_symlink(victim.parent_path(), privateFolder() / "L10n.bundle");
    ASSERT_TRUE(QVL10nUseCustomStringsFile(custom));
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_FALSE(fs::is_symlink(privateFolder() / "L10n.bundle"));
    EXPECT_FALSE(fs::exists(victim.parent_path() / "Resources"));
    EXPECT_EQ(QVLocalizedString("title"), "One");

    // A link in place of the private folder itself is refused; the active table stays.
    fs::remove_all(privateFolder());
    fs::create_directory_symlink(files_.path(), privateFolder());
    const auto other = files_.write("other.strings", "\"title\" = \"Two\";\n");
    EXPECT_FALSE(QVL10nUseCustomStringsFile(other));
    EXPECT_EQ(QVLocalizedString("title"), "One");
    EXPECT_FALSE(fs::exists(files_.path() / "L10n.bundle"));
}

TEST_F(L10nDynamic, WithoutARuntimeFolderTheCacheFolderServes) {
    TempFolder cache;
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv cacheEnv("XDG_CACHE_HOME", cache.path().c_str());
    EXPECT_EQ(QVL10nPrivateFolder(), cache.path() / "com.nexelview.quillon.ostra.mac");
}

TEST_F(L10nDynamic, DevToolOperationsOnTheDefaults) {
    auto& defaults = Platform::UserDefaults::standard();
    QVL10nToggleFastAnimations();
    EXPECT_TRUE(defaults.objectForKey(QVFastAnimationsKey));
    QVL10nToggleFastAnimations();
    EXPECT_FALSE(defaults.objectForKey(QVFastAnimationsKey));

    defaults.setObjectForKey(Plist::Value(3), "SomeSetting");
    defaults.synchronize();
    defaults.setObjectForKey(Plist::Value("pending"), "Unsaved");
    QVL10nResetUserDefaults();
    EXPECT_FALSE(defaults.objectForKey("SomeSetting"));
    EXPECT_FALSE(defaults.objectForKey("Unsaved"));
    EXPECT_TRUE(defaults.boolForKey(QVIncludeL10nKey));
    Platform::UserDefaults::resetStandardForTesting();
    EXPECT_TRUE(Platform::UserDefaults::standard().boolForKey(QVIncludeL10nKey));
    EXPECT_FALSE(Platform::UserDefaults::standard().objectForKey("SomeSetting"));

    int posted = 0;
    auto observation = Platform::NotificationCenter::defaultCenter().addObserver(
        QVL10nDevelopmentStateZeroResetNotification, nullptr, [&](const Platform::Notification&) { ++posted; });
    QVL10nResetStateZero();
    EXPECT_EQ(posted, 1);

    EXPECT_EQ(QVL10nBundleLocalizations(), std::vector<std::string>{"en"});
    ASSERT_TRUE(QVL10nSelectLanguage("en"));
    EXPECT_EQ(QVL10nDevStringsFilePath(), QVL10nStringsFilePathForLanguage("en"));
}

TEST_F(L10nDynamic, WritesReplaceWholeFilesAndLeaveNothingBeside) {
    const auto bytes = [](std::string_view text) {
        return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    // A link at the target is replaced; what it points at stays as it was.
    const auto elsewhere = files_.write("elsewhere.strings", "kept");
    const auto target = files_.path() / "table.strings";
    fs::create_symlink(elsewhere, target);
    QVError error;
    ASSERT_TRUE(QVL10nWriteFileAtomically(target, bytes("new"), &error)) << error.description;
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(TempFolder::read(target), "new");
    EXPECT_EQ(TempFolder::read(elsewhere), "kept");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    // A target that cannot be replaced (a folder that holds something) fails and stays.
    const auto folder = files_.path() / "folder.strings";
    files_.write("folder.strings/inside", "x");
    EXPECT_FALSE(QVL10nWriteFileAtomically(folder, bytes("lost"), &error));
    EXPECT_EQ(error.code, 21);
    EXPECT_NE(error.description.find(folder.string()), std::string::npos) << error.description;
    EXPECT_TRUE(fs::is_directory(folder));

    // No temporary file is left beside the targets.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(files_.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"elsewhere.strings", "folder.strings", "table.strings"}));
}
