// The app-profile repository of the classic and top tablet editions (one process per edition):
// the shipped profiles, and repositories built from private resource folders.
#include "GlobalTestSupport.h"

#include <RuntimeSystem_v2/XRAppProfileSystem.h>
#include <RuntimeSystem_v2/XRGlobal.h>

#include <CorvexFoundation/QVAppIdentity.h>
#include <Platform/Base/Bundle.h>
#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

namespace {

namespace Plist = Platform::Plist;

std::string profileFile(const std::string& identifier, const std::string& label, const std::string& aliasesXML = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>" + identifier +
           "</key><dict><key>twoFingerTapShortcut</key><dict><key>label</key><string>" + label +
           "</string><key>keys</key><string>x</string></dict></dict>" + aliasesXML + "</dict></plist>\n";
}

std::string aliases(std::initializer_list<const char*> names) {
    std::string xml = "<key>QVProfileAlias</key><array>";
    for (const char* n : names) xml += std::string("<string>") + n + "</string>";
    return xml + "</array>";
}

std::string tapLabel(const std::shared_ptr<XRRuntimeAppProfile>& profile) {
    return profile->twoFingerTapShortcut()->label()->value().value_or("");
}

// A repository built from a private bundle holding only the given resource files.
class PrivateRepository : public testing::Test {
protected:
    static void SetUpTestSuite() { XRRuntimeAppProfile::defaultProfilePlist(); }  // the edition's, read once

    std::shared_ptr<XRAppProfileSystem> build(const std::map<std::string, std::string>& files) {
        const auto bundle = folder_.path() / ("Edition" + std::to_string(++builds_) + ".bundle");
        std::filesystem::create_directories(bundle / "Resources");
        std::filesystem::copy_file(Platform::Bundle::main().bundlePath() / "Info.plist", bundle / "Info.plist");
        for (const auto& [name, bytes] : files) {
            std::ofstream(bundle / "Resources" / name, std::ios::binary) << bytes;
        }
        Platform::Bundle::setMainBundlePathForTesting(bundle);
        auto repository = QVRuntimeSystem::initWithIdentifier<XRAppProfileSystem>("appProfileRepository");
        Platform::Bundle::setMainBundlePathForTesting({});
        return repository;
    }

    TempFolder folder_;
    int builds_ = 0;
};

TEST_F(PrivateRepository, NoFilesEveryLookupIsTheReadOnlyDefault) {
    auto repository = build({});
    ASSERT_TRUE(repository->profiles()->value());
    EXPECT_TRUE(repository->profiles()->value()->empty());
    const auto fallback = repository->defaultProfile();
    EXPECT_EQ(fallback->identifier(), "default");
    EXPECT_TRUE(fallback->isReadOnly());
    for (const std::optional<std::string>& id : {std::optional<std::string>("org.kde.krita"), std::optional<std::string>()}) {
        EXPECT_EQ(repository->appProfileForIdentifier(id), fallback);
    }
    EXPECT_EQ(repository->activeAppProfile(), fallback);
    // The fallback starts from the edition's default profile.
    EXPECT_EQ(fallback->defaultPlistValue(), XRRuntimeAppProfile::defaultProfilePlist());
}

TEST_F(PrivateRepository, DefaultNamedFilesSubfoldersAndOtherNamesAreNotProfiles) {
    ErrorLines errors;
    auto repository = build({{"XRAppProfile.default.plist", profileFile("a.default", "D")},
                             {"XRAppProfile.defaultAnything.plist", profileFile("b.default", "D")},
                             {"XRAppProfile.a.plist", profileFile("a", "A")},
                             {"XRAppProfile.b.txt", profileFile("b", "B")},
                             {"Other.c.plist", profileFile("c", "C")}});
    const auto value = repository->profiles()->value();
    ASSERT_TRUE(value);
    ASSERT_EQ(value->size(), 1u);
    EXPECT_EQ(tapLabel(repository->appProfileForIdentifier("a")), "A");
    EXPECT_EQ(errors.total(), 0u);
}

TEST_F(PrivateRepository, AliasesShareTheProfile) {
    auto repository = build({{"XRAppProfile.a.plist", profileFile("A", "Alpha", aliases({"B", "C"}))}});
    for (const char* id : {"A", "B", "C"}) {
        SCOPED_TRACE(id);
        const auto profile = repository->appProfileForIdentifier(std::string(id));
        EXPECT_NE(profile, repository->defaultProfile());
        EXPECT_EQ(profile->identifier(), id);
        EXPECT_EQ(tapLabel(profile), "Alpha");
        // Fields the file leaves out keep the edition default.
        EXPECT_EQ(profile->sidebarShortcuts()->plistValue(), repository->defaultProfile()->sidebarShortcuts()->plistValue());
    }
}

TEST_F(PrivateRepository, MalformedFilesAreReportedAndTheLaterFileWins) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        const char* ending;  // the one error line
        std::map<std::string, std::string> labels;
    } cases[] = {
        {"duplicate", {{"XRAppProfile.1.plist", profileFile("A", "first")}, {"XRAppProfile.2.plist", profileFile("A", "second")}},
         "something went from in the merge for ", {{"A", "second"}}},
        {"alias not an array", {{"XRAppProfile.1.plist", profileFile("A", "a", "<key>QVProfileAlias</key><string>B</string>")}},
         "expected NSArray", {{"A", "a"}, {"B", "=default"}}},
        {"two profiles with aliases",
         {{"XRAppProfile.1.plist", "<plist><dict><key>A</key><dict/><key>B</key><dict/>" + aliases({"C"}) + "</dict></plist>"}},
         "expected only app profile key per file", {{"A", "!default"}, {"B", "!default"}, {"C", "!default"}}},
        {"unreadable", {{"XRAppProfile.1.plist", "<plist><dict>"}, {"XRAppProfile.2.plist", profileFile("A", "ok")}},
         "XRAppProfile.1.plist", {{"A", "ok"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorLines errors;
        auto repository = build(c.files);
        EXPECT_EQ(errors.total(), 1u);
        EXPECT_EQ(errors.countContaining(c.ending), 1);
        for (const auto& [id, label] : c.labels) {
            const auto profile = repository->appProfileForIdentifier(id);
            if (label == "=default") {
                EXPECT_EQ(profile, repository->defaultProfile()) << id;
            } else if (label == "!default") {
                EXPECT_NE(profile, repository->defaultProfile()) << id;
            } else {
                EXPECT_EQ(tapLabel(profile), label) << id;
            }
        }
    }
}

TEST_F(PrivateRepository, MutableCopyResetAndNilIdentifier) {
    auto repository = build({{"XRAppProfile.a.plist", profileFile("A", "Alpha")}});
    int changes = 0;
    struct Counter : QVRuntimeObjectObserver {
        int* n;
        void runtimeObjectDidChange(const std::shared_ptr<QVRuntimeObject>&) override { ++*n; }
    };
    auto counter = std::make_shared<Counter>();
    counter->n = &changes;
    repository->profiles()->addObserver(counter);

    for (const char* id : {"A", "Unknown"}) {
        SCOPED_TRACE(id);
        // Only the built-in profile (or none) is left once the current entry is dropped.
        repository->resetToDefaultAppProfileForIdentifier(std::string(id));
        ASSERT_FALSE(repository->profiles()->value()->count(id));
        const auto before = repository->appProfileForIdentifier(std::string(id));
        EXPECT_EQ(before == repository->defaultProfile(), std::string(id) == "Unknown");
        const auto mutableProfile = repository->mutableAppProfileForIdentifier(std::string(id));
        ASSERT_TRUE(mutableProfile);
        EXPECT_NE(mutableProfile, before);
        EXPECT_FALSE(mutableProfile->isReadOnly());
        EXPECT_EQ(mutableProfile->plistValue(), before->plistValue());
        EXPECT_EQ(mutableProfile->identifier(), before->identifier());
        EXPECT_EQ(repository->mutableAppProfileForIdentifier(std::string(id)), mutableProfile);
        EXPECT_EQ(repository->appProfileForIdentifier(std::string(id)), mutableProfile);
        ASSERT_TRUE(repository->profiles()->value()->count(id));

        mutableProfile->twoFingerTapShortcut()->label()->setValue(std::string("changed"));
        EXPECT_EQ(tapLabel(repository->appProfileForIdentifier(std::string(id))), "changed");
        repository->resetToDefaultAppProfileForIdentifier(std::string(id));
        EXPECT_EQ(repository->appProfileForIdentifier(std::string(id)), before);
    }
    EXPECT_TRUE(runMainLoopUntil([&] { return changes >= 5; }));
    EXPECT_EQ(tapLabel(repository->appProfileForIdentifier("A")), "Alpha");
    EXPECT_FALSE(repository->defaultProfile()->twoFingerTapShortcut()->label()->value() == std::optional<std::string>("changed"));

    ErrorLines errors;
    EXPECT_EQ(repository->mutableAppProfileForIdentifier(std::nullopt), nullptr);
    EXPECT_EQ(errors.count("identifier is nil"), 1);
    const auto value = repository->profiles()->plistValue();
    repository->resetToDefaultAppProfileForIdentifier(std::nullopt);
    EXPECT_EQ(repository->profiles()->plistValue(), value);
}

// The repository of this process's tree, from the shipped resources.
TEST(ShippedAppProfiles, DesktopIdentifiersAndAliases) {
    const auto repository = XRGlobal::globalSystem()->workspace()->appProfileRepository();
    ASSERT_TRUE(repository);
    struct Case {
        const char* id;
        const char* alias;
    } cases[] = {{"org.kde.krita", "krita"}, {"org.gimp.GIMP", "gimp"}, {"org.inkscape.Inkscape", "inkscape"},
                 {"org.mypaint.MyPaint", "mypaint"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto profile = repository->appProfileForIdentifier(std::string(c.id));
        EXPECT_NE(profile, repository->defaultProfile());
        EXPECT_EQ(repository->appProfileForIdentifier(std::string(c.alias))->plistValue(), profile->plistValue());
        ASSERT_TRUE(profile->sidebarShortcuts()->value());
        EXPECT_GE(profile->sidebarShortcuts()->value()->size(), 4u);
    }
}

TEST(ShippedAppProfiles, ActiveProfileFollowsTheEdition) {
    const auto workspace = XRGlobal::globalSystem()->workspace();
    const auto repository = workspace->appProfileRepository();
    ASSERT_TRUE(repository);
    const auto app = workspace->frontmostApp();
    if (QuillonVireo()) {
        EXPECT_EQ(repository->activeAppProfileIdentifier(), "XRRuntimeApp-GenericIdentifier");
        EXPECT_EQ(repository->activeAppProfile(), repository->defaultProfile());
        app->bundleIdentifier()->setValue(std::string("org.kde.krita"));
        EXPECT_EQ(repository->activeAppProfileIdentifier(), "org.kde.krita");
        EXPECT_EQ(repository->activeAppProfile(), repository->appProfileForIdentifier("org.kde.krita"));
        app->bundleIdentifier()->setValue(std::nullopt);
    } else {
        EXPECT_EQ(repository->activeAppProfileIdentifier(), "Quillon");
        app->bundleIdentifier()->setValue(std::string("org.kde.krita"));
        EXPECT_EQ(repository->activeAppProfileIdentifier(), "Quillon");
        app->bundleIdentifier()->setValue(std::nullopt);
    }
}

}  // namespace
