#include <QVTestSupport/TempFolder.h>

#include <Platform/Base/Bundle.h>
#include <Platform/Base/Folders.h>

#include <gtest/gtest.h>

using namespace Platform;
namespace Plist = Platform::Plist;

namespace {

const Plist::Dictionary kInfo = {
    {"CFBundleIdentifier", "com.example.viewer"},
    {"CFBundleName", "Viewer"},
    {"CFBundleShortVersionString", "1.2"},
    {"CFBundleVersion", "345"},
};

std::string xmlOf(const Plist::Dictionary& d) { return *Plist::writeXML(Plist::Value(d)); }

std::string binaryOf(const Plist::Dictionary& d) {
    auto bytes = *Plist::writeBinary(Plist::Value(d));
    return std::string(bytes.begin(), bytes.end());
}

// UTF-16LE with a byte-order mark, as strings files often are.
std::string utf16le(const std::string& ascii) {
    std::string out = "\xff\xfe";
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}

// An object of this program (not of a library it links).
const char kProgramAnchor = 0;

}  // namespace

TEST(Bundle, ReadsInfoDictionaryAndFindsResources) {
    for (const bool binary : {false, true}) {
        TempFolder dir;
        dir.write("Info.plist", binary ? binaryOf(kInfo) : xmlOf(kInfo));
        dir.write("Resources/qtables.json", "{}");
        dir.write("Resources/kernels.cl.h", "//");
        dir.write("Resources/sub/deep.txt", "x");
        dir.write("secret.txt", "outside the resources");
        auto bundle = Bundle::bundleWithPath(dir.path());
        ASSERT_TRUE(bundle);
        EXPECT_EQ(bundle->bundleIdentifier(), "com.example.viewer");
        EXPECT_EQ(bundle->infoDictionary(), kInfo);
        ASSERT_NE(bundle->objectForInfoDictionaryKey("CFBundleVersion"), nullptr);
        EXPECT_EQ(*bundle->objectForInfoDictionaryKey("CFBundleVersion"), Plist::Value("345"));
        EXPECT_EQ(bundle->objectForInfoDictionaryKey("Missing"), nullptr);
        EXPECT_EQ(bundle->resourcePath(), dir.path() / "Resources");

        struct Case {
            const char* name;
            const char* ext;
            std::optional<std::filesystem::path> expected;
        } cases[] = {
            {"qtables", "json", dir.path() / "Resources/qtables.json"},
            {"qtables", ".json", dir.path() / "Resources/qtables.json"},
            {"kernels.cl.h", "", dir.path() / "Resources/kernels.cl.h"},
            {"sub/deep", "txt", dir.path() / "Resources/sub/deep.txt"},
            {"qtables", "xml", std::nullopt},
            {"sub", "", std::nullopt},  // a folder is no resource
            {"", "json", std::nullopt},
            {"../secret", "txt", std::nullopt},
            {"sub/../../secret", "txt", std::nullopt},
            {"/etc/passwd", "", std::nullopt},
            {"secret", "/../../secret.txt", std::nullopt},
        };
        for (const auto& c : cases)
            EXPECT_EQ(bundle->pathForResource(c.name, c.ext), c.expected) << c.name << " . " << c.ext;
    }
}

TEST(Bundle, MissingOrBadInfoGivesEmptyDictionary) {
    TempFolder dir;
    EXPECT_EQ(Bundle::bundleWithPath(dir.path() / "absent"), nullptr);
    EXPECT_EQ(Bundle::bundleWithPath(dir.write("file", "x")), nullptr);
    for (const std::string& info : {std::string(), std::string("bplist00 broken"), std::string("<plist><dict>"),
                                    *Plist::writeXML(Plist::Value(Plist::Array{1}))}) {
        dir.write("Info.plist", info);
        auto bundle = Bundle::bundleWithPath(dir.path());
        ASSERT_TRUE(bundle);
        EXPECT_TRUE(bundle->infoDictionary().empty());
        EXPECT_EQ(bundle->bundleIdentifier(), "");
        EXPECT_TRUE(bundle->localizedInfoDictionary().empty());
    }
}

TEST(Bundle, LocalizesInfoKeysFromTheUserLanguage) {
    TempFolder dir;
    dir.write("Info.plist", xmlOf(kInfo));
    dir.write("Resources/de.lproj/InfoPlist.strings", utf16le("/* comment */\n\"CFBundleName\" = \"Betrachter\";\n"));
    dir.write("Resources/fr_CA.lproj/InfoPlist.strings", "\xef\xbb\xbf" "CFBundleName = \"Visionneuse\";");
    dir.write("Resources/en.lproj/InfoPlist.strings", xmlOf({{"CFBundleName", "Viewer (en)"}}));
    dir.write("Resources/es.lproj/InfoPlist.strings", utf16le(xmlOf({{"CFBundleName", "Visor"}})));
    dir.write("Resources/de.lproj/only-de.txt", "x");
    struct Case {
        const char* language;
        const char* lang;
        const char* expectedName;
    } cases[] = {
        {nullptr, "de_DE.UTF-8", "Betrachter"},
        {"fr_CA:de", "de_DE.UTF-8", "Visionneuse"},
        {"it:de", nullptr, "Betrachter"},
        {"es:de", nullptr, "Visor"},  // UTF-16 XML
        {nullptr, "C", "Viewer (en)"},
        {"../../de", "../de", "Viewer (en)"},  // unsafe names are ignored
    };
    for (const auto& c : cases) {
        ScopedEnv language("LANGUAGE", c.language);
        ScopedEnv all("LC_ALL", nullptr);
        ScopedEnv messages("LC_MESSAGES", nullptr);
        ScopedEnv lang("LANG", c.lang);
        auto bundle = Bundle::bundleWithPath(dir.path());
        ASSERT_TRUE(bundle);
        EXPECT_EQ(bundle->localizedInfoDictionary(), (Plist::Dictionary{{"CFBundleName", c.expectedName}})) << c.expectedName;
        ASSERT_NE(bundle->objectForInfoDictionaryKey("CFBundleName"), nullptr);
        EXPECT_EQ(*bundle->objectForInfoDictionaryKey("CFBundleName"), Plist::Value(c.expectedName));
        EXPECT_EQ(*bundle->objectForInfoDictionaryKey("CFBundleIdentifier"), Plist::Value("com.example.viewer"));
        EXPECT_EQ(bundle->pathForResource("only-de", "txt").has_value(), std::string(c.expectedName) != "Viewer (en)");
    }
}

TEST(Bundle, MainBundleComesFromOverrideEnvironmentOrExecutable) {
    TempFolder a, b;
    a.write("Info.plist", xmlOf({{"CFBundleIdentifier", "com.example.a"}}));
    b.write("Info.plist", xmlOf({{"CFBundleIdentifier", "com.example.b"}}));

    Bundle::setMainBundlePathForTesting(a.path());
    Bundle& first = Bundle::main();
    EXPECT_EQ(first.bundleIdentifier(), "com.example.a");
    EXPECT_EQ(&Bundle::main(), &first);
    {
        ScopedEnv env("QV_MAIN_BUNDLE", b.path().c_str());
        Bundle::setMainBundlePathForTesting({});
        EXPECT_EQ(Bundle::main().bundleIdentifier(), "com.example.b");
    }
    EXPECT_EQ(first.bundleIdentifier(), "com.example.a");  // still valid

    // Beside the executable, named after it.
    const std::filesystem::path beside = executablePath() + ".bundle";
    ASSERT_FALSE(std::filesystem::exists(beside));
    EXPECT_EQ(Bundle::bundleForAddress(&kProgramAnchor), nullptr);
    std::filesystem::create_directories(beside);
    { std::ofstream(beside / "Info.plist") << xmlOf({{"CFBundleIdentifier", "com.example.beside"}}); }
    {
        ScopedEnv env("QV_MAIN_BUNDLE", nullptr);
        Bundle::setMainBundlePathForTesting({});
        EXPECT_EQ(Bundle::main().bundlePath(), beside);
        EXPECT_EQ(Bundle::main().bundleIdentifier(), "com.example.beside");
    }
    auto own = Bundle::bundleForAddress(&kProgramAnchor);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->bundlePath(), beside);
    std::filesystem::remove_all(beside);

    // Inside its bundle (a driver in its ".kext"): the folder whose Info.plist names it as the
    // executable; one that names another program is not its bundle.
    const std::filesystem::path exe = executablePath();
    const auto info = exe.parent_path() / "Info.plist";
    ASSERT_FALSE(std::filesystem::exists(info));
    for (const auto& [executable, expected] : {std::pair{exe.filename().string(), exe.parent_path()},
                                               std::pair{std::string("Other"), std::filesystem::path(beside)}}) {
        SCOPED_TRACE(executable);
        { std::ofstream(info) << xmlOf({{"CFBundleExecutable", executable}, {"CFBundleIdentifier", "com.example.inside"}}); }
        ScopedEnv env("QV_MAIN_BUNDLE", nullptr);
        Bundle::setMainBundlePathForTesting({});
        EXPECT_EQ(Bundle::main().bundlePath(), expected);
    }
    std::filesystem::remove(info);
    Bundle::setMainBundlePathForTesting({});
}
