#include <CorvexFoundation/QVAppIdentity.h>
#include <CorvexFoundation/QVCrashReporterLog.h>

#include <QVTestSupport/TempFolder.h>

#include <Platform/Base/Bundle.h>
#include <Platform/Base/Clock.h>
#include <Platform/Base/RunLoop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <thread>

namespace {

// Log lines without the "<file> " prefix of the crash reporter's copies.
std::vector<std::string> loggedMessages() {
    std::vector<std::string> out;
    for (const auto& line : QVCrashReporterLogLines()) out.push_back(line.substr(line.find(' ') + 1));
    return out;
}

void writeInfoPlist(const std::filesystem::path& bundle, const std::string& entries) {
    std::filesystem::create_directories(bundle);
    std::ofstream(bundle / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                         << entries << "</dict></plist>";
}

// Points the per-user folders at a temporary home for one test.
class TempHome {
public:
    TempHome() {
        for (const char* name : {"HOME", "XDG_STATE_HOME"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        setenv("HOME", dir_.path().c_str(), 1);
        unsetenv("XDG_STATE_HOME");
    }
    ~TempHome() {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    std::filesystem::path stateHome() const { return dir_.path() / ".local" / "state"; }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempFolder dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(QVAppIdentity, TableLookups) {
    struct {
        std::optional<std::string_view> id;
        int identity;
    } cases[] = {
        {std::nullopt, 0},
        {"", 0},
        {QVIdentityNexelIntegrityBundleID, 0},
        {QVIdentityNexelFactoryBundleID, 0},
        {QVIdentityNexelCertificationBundleID, 0},
        {QVIdentityNexelQABundleID, 0},
        {QVIdentityVireoMacBundleID, 3},
        {QVIdentityOstraMacBundleID, 1},
        {QVIdentityNexelViewMacBundleID, 4},
        {QVIdentityNexelSecondaryMacBundleID, 4},
        {QVIdentityLinkProbeMacBundleID, 5},
        {QVIdentityNexelProbeMacBundleID, 6},
        {"com.nexelview.quillon.pipit.ios", 2},
        {"com.nexelview.nexelview.ios", 4},
        {"com.nexelview.nexelview.mac.", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(QVIdentityForBundleIdentifier(c.id), c.identity) << c.id.value_or("(none)");
    const char* names[] = {"UnknownAppName", "Quillon", "Quillon Pipit", "Quillon Vireo", "Nexel View", "Link Probe",
                           "Nexel Probe", "UnknownAppName"};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(QVIdentityAppNameForIdentity(i), names[i]);
}

TEST(QVAppIdentity, PlatformFacts) {
    EXPECT_EQ(QVPlatformString(), "OSX (AppKit:1404.000000)");
    EXPECT_TRUE(QV64Bit());
    EXPECT_FALSE(QVMavericksForAppKitVersion(1300));
    EXPECT_FALSE(QVYosemiteForAppKitVersion(1300));
    EXPECT_TRUE(QVMavericksForAppKitVersion(1299.9));
    EXPECT_TRUE(QVYosemiteForAppKitVersion(1300.1));
    EXPECT_EQ(QVYosemite(), !QVMavericks());
}

TEST(QVAppIdentity, BundleFacts) {
    TempFolder dir;
    writeInfoPlist(dir.path() / "named", "<key>CFBundleIdentifier</key><string>com.nexelview.nexelview.mac</string>"
                                         "<key>CFBundleName</key><string>Nexel View</string>"
                                         "<key>CFBundleShortVersionString</key><string>1.2</string>"
                                         "<key>CFBundleVersion</key><string>345</string>");
    writeInfoPlist(dir.path() / "bare", "");
    Platform::Bundle::setMainBundlePathForTesting(dir.path() / "named");
    EXPECT_EQ(QVIdentity(), 4);
    EXPECT_EQ(QVIdentityAppName(), "Nexel View");
    EXPECT_EQ(QVAppName(), "Nexel View");
    EXPECT_EQ(QVBuildNumberString(), "345");
    EXPECT_EQ(QVVersionString(), "1.2 (345)");

    Platform::Bundle::setMainBundlePathForTesting(dir.path() / "bare");
    QVCrashReporterLogClear();
    EXPECT_EQ(QVIdentity(), 0);
    EXPECT_EQ(QVIdentityAppName(), "UnknownAppName");
    EXPECT_EQ(QVAppName(), "[ Quillon ]");
    EXPECT_EQ(loggedMessages(), std::vector<std::string>{"kCFBundleNameKey is nil"});
    EXPECT_EQ(QVVersionString(), "(null) ((null))");
    Platform::Bundle::setMainBundlePathForTesting({});
}

TEST(QVAppIdentity, SelfCheckRunsHalfASecondAfterTheFirstEditionQuestion) {
    TempFolder dir;
    writeInfoPlist(dir.path() / "bare", "");
    Platform::Bundle::setMainBundlePathForTesting(dir.path() / "bare");
    auto clock = std::make_shared<Platform::VirtualClock>();
    Platform::Clock::setShared(clock);
    QVCrashReporterLogClear();

    EXPECT_FALSE(NexelView());
    Platform::RunLoop::main().runFor(std::chrono::seconds(0));
    clock->advance(std::chrono::seconds(1));
    Platform::RunLoop::main().runFor(std::chrono::seconds(0));
    EXPECT_TRUE(QVCrashReporterLogLines().empty());  // NexelView() alone schedules nothing

    EXPECT_FALSE(QuillonPipit());
    EXPECT_FALSE(QuillonVireo());
    clock->advance(std::chrono::milliseconds(499));
    Platform::RunLoop::main().runFor(std::chrono::seconds(0));
    EXPECT_TRUE(QVCrashReporterLogLines().empty());
    clock->advance(std::chrono::milliseconds(1));
    Platform::RunLoop::main().runFor(std::chrono::seconds(0));
    auto lines = loggedMessages();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "!!! !!! !!! !!! !!! !!! !!!");
    EXPECT_EQ(lines[1], "!!! App has no identity !!!");
    EXPECT_EQ(lines[2], "!!! !!! !!! !!! !!! !!! !!!");
    EXPECT_EQ(lines[3].rfind("Assertion failure: sum == 1 in __valideIdentity_block_invoke_2 on line ", 0), 0u);
    EXPECT_EQ(lines[3].substr(lines[3].size() - 20), ". wrong identity set");

    Platform::Clock::setShared(nullptr);
    Platform::Bundle::setMainBundlePathForTesting({});
}

TEST(QVAppIdentity, CheckNamesMultipleIdentities) {
    QVCrashReporterLogClear();
    QVIdentityCheck(false, false, false, true, false, false);
    EXPECT_TRUE(QVCrashReporterLogLines().empty());
    QVIdentityCheck(true, false, true, false, false, false);
    auto lines = loggedMessages();
    ASSERT_EQ(lines.size(), 8u);
    const std::vector<std::string> expected = {"!!! !!! !!! !!! !!! !!! !!! !!! !!!", "!!! App has multiple identities !!!",
                                               "!!! !!! !!! !!! !!! !!! !!! !!! !!!", "Vireo:   1",
                                               "Ostra:   0",                          "Pipit:   1",
                                               "Nexel:   0"};
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7), expected);
}

TEST(QVAppIdentity, CacheFolders) {
    TempHome home;
    EXPECT_EQ(QVCachesFolderName(), "Quillon");
    EXPECT_EQ(QVCachesFolderName("Icons"), "Quillon/Icons");
    const auto base = home.stateHome() / "Quillon";

    // A file where the folder belongs is replaced by the folder.
    std::filesystem::create_directories(home.stateHome());
    std::ofstream(base) << "in the way";
    EXPECT_EQ(QVCachesDirectoryPath(), base);
    EXPECT_TRUE(std::filesystem::is_directory(base));

    EXPECT_EQ(QVCachesSubDirectoryFilePath("", ""), base);
    EXPECT_EQ(QVCachesSubDirectoryFilePath("Icons", "a.png"), base / "Icons" / "a.png");
    EXPECT_TRUE(std::filesystem::is_directory(base / "Icons"));
    EXPECT_EQ(QVCachesFilePath("x.log"), base / "x.log");

    // A state folder that cannot exist (a file on its path) gives no folder and a level-1 line.
    std::ofstream(home.path() / "plain") << "file";
    setenv("XDG_STATE_HOME", (home.path() / "plain").c_str(), 1);
    QVCrashReporterLogClear();
    EXPECT_FALSE(QVCachesDirectoryPath().has_value());
    auto lines = loggedMessages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Failed to create Logs dir err: ", 0), 0u);
}

TEST(QVAppIdentity, ConcurrentFirstCallsAllSucceed) {
    // Each round several threads ask at once for a folder that does not exist yet; none may
    // remove the folder another has just made. The race is narrow, so it takes many rounds.
    TempHome home;
    constexpr int kRounds = 150, kThreads = 6;
    std::atomic<int> failures{0};
    for (int round = 0; round < kRounds; ++round) {
        const std::string name = "Quillon/race" + std::to_string(round);
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                if (QVCachesDirectoryPath(name) != home.stateHome() / name) ++failures;
            });
        }
        for (auto& th : threads) th.join();
        ASSERT_TRUE(std::filesystem::is_directory(home.stateHome() / name)) << name;
    }
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
