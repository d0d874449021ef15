#include <CorvexFoundation/QVCrashReporterLog.h>
#include <CorvexFoundation/QVMacModel.h>

#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(QVMacModel, ParsesIdentifiers) {
    struct {
        std::string identifier, base;
        int64_t release, revision;
    } cases[] = {
        {"MacBookPro11,5", "MacBookPro", 11, 5}, {"iMac14,4", "iMac", 14, 4}, {"Macmini7", "Macmini", 7, 0},
        {"Unknown", "Unknown", 0, 0},             {"Mac,x", "Mac,x", 0, 0},    {"Foo1,", "Foo", 1, 0},
    };
    for (const auto& c : cases) {
        QVMacModel m(c.identifier);
        EXPECT_EQ(m.modelBaseName(), c.base) << c.identifier;
        EXPECT_EQ(m.modelReleaseNumber(), c.release) << c.identifier;
        EXPECT_EQ(m.modelRevisionNumber(), c.revision) << c.identifier;
    }
}

TEST(QVMacModel, Compare) {
    struct {
        const char *a, *b;
        QVMacModelComparisonResult expected;
    } cases[] = {
        {"MacBookPro11,5", "MacBookPro11,1", QVMacModelComparisonNewer},
        {"MacBookPro11,5", "MacBookPro12,1", QVMacModelComparisonOlder},
        {"MacBookPro11,5", "MacBookAir7,2", QVMacModelComparisonUnrelated},
        {"MacBookPro11,5", "MacBookPro11,5", QVMacModelComparisonSame},
        {"MacBookPro11,1", "MacBookPro11,5", QVMacModelComparisonOlder},
        {"MacBookPro12,1", "MacBookPro11,5", QVMacModelComparisonNewer},
    };
    for (const auto& c : cases) EXPECT_EQ(QVMacModel(c.a).compare(QVMacModel(c.b)), c.expected) << c.a << " " << c.b;
}

TEST(QVMacModel, ResolutionsFromShippedTable) {
    QVMacModel::resetGraphicsInfoPathForTesting();
    ASSERT_TRUE(QVMacModel::graphicsInfoPath().has_value());
    struct {
        const char* model;
        QVMacModelSize expected;
    } cases[] = {
        {"MacBookPro11,5", {4096, 2160}},  // exception wins over the tier
        {"MacBookPro11,1", {3840, 2160}},  {"MacBookPro12,1", {3840, 2160}}, {"MacBookPro14,1", {5120, 2880}},
        {"MacBookPro10,2", {2560, 1600}},  {"MacBookPro8,1", {1920, 1200}},  {"Macmini5,1", {2560, 1600}},
        {"iMac14,4", {2560, 1440}},        {"iMac14,2", {3840, 2160}},       {"Unknown", {1920, 1200}},
    };
    for (const auto& c : cases) EXPECT_EQ(QVMacModel(c.model).maxExternalResolution(), c.expected) << c.model;
    EXPECT_TRUE(QVMacModel("MacBookPro11,1").macModelGraphicsLookup().has_value());
    EXPECT_FALSE(QVMacModel("Unknown").macModelGraphicsLookup().has_value());
}

TEST(QVMacModel, SupportsResolution) {
    QVMacModel::resetGraphicsInfoPathForTesting();
    QVMacModel m("Unknown7,1");  // no entry: 1920 x 1200
    struct {
        QVMacModelSize size;
        bool supported;
    } cases[] = {
        {{2560, 800}, true}, {{2560, 1600}, false}, {{1920, 1300}, false}, {{1920, 1200}, true}, {{800, 600}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(m.supportsResolution(c.size), c.supported) << c.size.width << "x" << c.size.height;
}

TEST(QVMacModel, MissingOrMalformedTableFallsBack) {
    TempFolder dir;
    const auto path = dir.path() / "table.plist";
    std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>
      <key>Bad</key><dict><key>GraphicsTiers</key><array><string>x</string>
        <dict><key>MaxExternalResolution</key><integer>5</integer></dict>
        <dict><key>MaxExternalResolution</key><string>wide</string></dict></array>
        <key>ModelExternalResolutions</key><string>no</string></dict>
      <key>Odd</key><dict><key>ModelExternalResolutions</key><dict><key>Odd1,1</key><string>3000</string></dict></dict>
      <key>List</key><array/></dict></plist>)";
    struct {
        std::optional<std::filesystem::path> table;
        const char* model;
    } cases[] = {
        {path, "Bad1,1"}, {path, "Odd1,1"}, {path, "List1,1"}, {dir.path() / "missing.plist", "Bad1,1"}, {std::nullopt, "Bad1,1"},
    };
    for (const auto& c : cases) {
        QVMacModel::setGraphicsInfoPathForTesting(c.table);
        EXPECT_EQ(QVMacModel(c.model).maxExternalResolution(), QVMacModelFallbackMaxResolution) << c.model;
    }
    QVCrashReporterLogClear();
    QVMacModel::setGraphicsInfoPathForTesting(std::nullopt);
    QVMacModel("MacBookPro11,1").maxExternalResolution();
    auto lines = QVCrashReporterLogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("Assertion failure: url != nil in macModelGraphicsLookup"), std::string::npos);
    EXPECT_NE(lines.back().find(". QVMacModel depends on MacModels.plist existing in main bundle's resources"),
              std::string::npos);
    QVMacModel::resetGraphicsInfoPathForTesting();

    QVCrashReporterLogClear();
    QVMacModel empty("");
    ASSERT_EQ(QVCrashReporterLogLines().size(), 1u);
    EXPECT_NE(QVCrashReporterLogLines()[0].find("Assertion failure: model != nil in QVMacModel on line "), std::string::npos);
    EXPECT_NE(QVCrashReporterLogLines()[0].find(". Model must not be nil"), std::string::npos);
}

TEST(QVMacModel, CurrentModelIsCreatedOnce) {
    auto m = QVMacModel::currentMacModel();
    EXPECT_EQ(m, QVMacModel::currentMacModel());
    EXPECT_FALSE(m->modelIdentifier().empty());
}

}  // namespace
