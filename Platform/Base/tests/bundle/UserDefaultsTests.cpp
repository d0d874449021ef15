#include <QVTestSupport/TempFolder.h>

#include <Platform/Base/Bundle.h>
#include <Platform/Base/Folders.h>
#include <Platform/Base/UserDefaults.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

using namespace Platform;
namespace Plist = Platform::Plist;

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return dir.path() / "prefs" / "com.example.test.plist"; }

    std::optional<Plist::Value> onDisk() const {
        return Plist::readFile(file());
    }

    TempFolder dir;
};

// What a write leaves in the folder: the file and the writers' lock.
const std::vector<std::string> kWrittenFiles{"com.example.test.plist", "com.example.test.plist.lock"};

std::vector<std::string> filesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST_F(UserDefaultsTest, PersistsEveryTypeAcrossInstances) {
    const Plist::Dictionary values = {
        {"bool", true}, {"int", INT64_MIN}, {"big", UINT64_MAX}, {"real", 2.5}, {"single", 0.5f},
        {"text", "gr\xc3\xbc\xc3\x9f"}, {"data", Plist::Data{1, 2}}, {"date", Plist::Value::date(10.25)},
        {"list", Plist::Array{1, "x"}}, {"dict", Plist::Dictionary{{"k", false}}},
    };
    {
        UserDefaults defaults(file(), {});
        for (const auto& [key, value] : values) defaults.setObjectForKey(value, key);
        defaults.setObjectForKey("gone", "removed");
        defaults.removeObjectForKey("removed");
        EXPECT_EQ(defaults.objectForKey("removed"), std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(file()));  // nothing written before synchronize
        ASSERT_TRUE(defaults.synchronize());
    }
    const auto bytes = TempFolder::read(file());
    EXPECT_EQ(bytes.substr(0, 8), "bplist00");
    EXPECT_EQ(onDisk(), Plist::Value(values));
    UserDefaults again(file(), {});
    for (const auto& [key, value] : values) EXPECT_EQ(again.objectForKey(key), value) << key;
    EXPECT_TRUE(again.objectForKey("single")->isSinglePrecision());
    EXPECT_TRUE(again.objectForKey("big")->isUnsignedInteger());
}

TEST_F(UserDefaultsTest, PendingChangesAreWrittenOnDestruction) {
    { UserDefaults(file(), {}).setObjectForKey(7, "k"); }
    EXPECT_EQ(onDisk(), Plist::Value(Plist::Dictionary{{"k", 7}}));
}

TEST_F(UserDefaultsTest, ArgumentsThenPersistentThenRegistered) {
    dir.write("prefs/com.example.test.plist", [] {
        auto b = *Plist::writeBinary(Plist::Value(Plist::Dictionary{{"k", "persistent"}, {"p", "persistent"}}));
        return std::string(b.begin(), b.end());
    }());
    UserDefaults defaults(file(), {"-k", "arg", "-n", "42", "-list", "(a, \"b c\")", "-xml", "<integer>7</integer>",
                                   "--gtest_flag", "ignored", "-quoted", "\"two words\"", "-bad", "(unclosed",
                                   "-neg", "-5", "-last"});
    defaults.registerDefaults({{"k", "registered"}, {"p", "registered"}, {"r", "registered"}});
    defaults.registerDefaults({{"r", "registered again"}});

    struct Case {
        const char* key;
        std::optional<Plist::Value> expected;
    } cases[] = {
        {"k", Plist::Value("arg")},
        {"p", Plist::Value("persistent")},
        {"r", Plist::Value("registered again")},
        {"n", Plist::Value("42")},
        {"list", Plist::Value(Plist::Array{"a", "b c"})},
        {"xml", Plist::Value(7)},
        {"quoted", Plist::Value("two words")},
        {"bad", Plist::Value("(unclosed")},
        {"neg", Plist::Value("-5")},
        {"-gtest_flag", std::nullopt},
        {"gtest_flag", std::nullopt},
        {"last", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(defaults.objectForKey(c.key), c.expected) << c.key;
    EXPECT_EQ(defaults.integerForKey("n"), 42);
    // Every key of the three domains, each with the value objectForKey gives it.
    const auto all = defaults.dictionaryRepresentation();
    EXPECT_EQ(all.size(), 9u);
    for (const auto& [key, value] : all) EXPECT_EQ(defaults.objectForKey(key), value) << key;

    // The argument domain keeps winning over what is set; removal reveals the registered value.
    defaults.setObjectForKey("set", "k");
    EXPECT_EQ(defaults.objectForKey("k"), Plist::Value("arg"));
    defaults.removeObjectForKey("p");
    EXPECT_EQ(defaults.objectForKey("p"), Plist::Value("registered"));
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(onDisk(), Plist::Value(Plist::Dictionary{{"k", "set"}}));  // arguments are never stored
}

TEST_F(UserDefaultsTest, TypedGettersConvert) {
    UserDefaults defaults(file(), {});
    struct Case {
        Plist::Value v;
        bool b;
        int64_t i;
        double d;
        std::optional<std::string> s;
    } cases[] = {
        {true, true, 1, 1.0, "1"},
        {false, false, 0, 0.0, "0"},
        {42, true, 42, 42.0, "42"},
        {-2.75, true, -2, -2.75, "-2.75"},
        {1e30, true, INT64_MAX, 1e30, "1e+30"},
        {UINT64_MAX, true, INT64_MAX, 18446744073709551616.0, "18446744073709551615"},
        {"YES", true, 0, 0.0, "YES"},
        {"true", true, 0, 0.0, "true"},
        {"no", false, 0, 0.0, "no"},
        {" 12abc", true, 12, 12.0, " 12abc"},
        {"-3.5e1x", true, -3, -35.0, "-3.5e1x"},
        {"99999999999999999999", true, INT64_MAX, 1e20, "99999999999999999999"},
        {"0", false, 0, 0.0, "0"},
        {Plist::Data{1}, false, 0, 0.0, std::nullopt},
        {Plist::Value::date(5), false, 0, 0.0, std::nullopt},
        {Plist::Array{1}, false, 0, 0.0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v.description());
        defaults.setObjectForKey(c.v, "k");
        EXPECT_EQ(defaults.boolForKey("k"), c.b);
        EXPECT_EQ(defaults.integerForKey("k"), c.i);
        EXPECT_EQ(defaults.doubleForKey("k"), c.d);
        EXPECT_EQ(defaults.stringForKey("k"), c.s);
    }
    defaults.setObjectForKey(Plist::Dictionary{{"a", 1}}, "dict");
    EXPECT_EQ(defaults.dictionaryForKey("dict"), (Plist::Dictionary{{"a", 1}}));
    EXPECT_EQ(defaults.dictionaryForKey("k"), std::nullopt);
    EXPECT_EQ(defaults.arrayForKey("k"), (Plist::Array{1}));
    EXPECT_FALSE(defaults.boolForKey("missing"));
    EXPECT_EQ(defaults.integerForKey("missing"), 0);
    EXPECT_EQ(defaults.stringForKey("missing"), std::nullopt);
}

TEST_F(UserDefaultsTest, SynchronizeMergesChangesOfOtherWriters) {
    UserDefaults a(file(), {}), b(file(), {});
    a.setObjectForKey(1, "x");
    ASSERT_TRUE(a.synchronize());
    b.setObjectForKey(2, "y");
    ASSERT_TRUE(b.synchronize());
    EXPECT_EQ(onDisk(), Plist::Value(Plist::Dictionary{{"x", 1}, {"y", 2}}));
    EXPECT_EQ(a.objectForKey("y"), std::nullopt);
    ASSERT_TRUE(a.synchronize());
    EXPECT_EQ(a.objectForKey("y"), Plist::Value(2));
    b.removeObjectForKey("x");
    ASSERT_TRUE(b.synchronize());
    ASSERT_TRUE(a.synchronize());
    EXPECT_EQ(a.objectForKey("x"), std::nullopt);
}

TEST_F(UserDefaultsTest, CorruptFileIsMovedAsideOnceThenWritten) {
    const std::string notADictionary = *Plist::writeXML(Plist::Value(Plist::Array{1}));
    for (const std::string& corrupt : {std::string("bplist00 this is not a property list"), notADictionary, std::string()}) {
        TempFolder home;
        const auto path = home.write("com.example.test.plist", corrupt);
        testing::internal::CaptureStderr();
        UserDefaults defaults(path, {});
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("UserDefaults: ignoring corrupt " + path.string()), std::string::npos) << log;
        EXPECT_EQ(defaults.objectForKey("anything"), std::nullopt);
        EXPECT_TRUE(defaults.synchronize());  // nothing to write: the file stays as it is
        EXPECT_EQ(TempFolder::read(path), corrupt);

        defaults.setObjectForKey("fresh", "k");
        testing::internal::CaptureStderr();
        ASSERT_TRUE(defaults.synchronize());
        defaults.setObjectForKey("again", "k2");
        ASSERT_TRUE(defaults.synchronize());
        log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("UserDefaults: moved corrupt " + path.string() + " aside to " + path.string() + ".corrupt-"),
                  std::string::npos) << log;
        EXPECT_EQ(Plist::readFile(path), Plist::Value(Plist::Dictionary{{"k", "fresh"}, {"k2", "again"}}));
        std::vector<std::string> aside;
        for (const auto& name : filesIn(home.path()))
            if (name.starts_with("com.example.test.plist.corrupt-")) aside.push_back(name);
        ASSERT_EQ(aside.size(), 1u) << "moved aside once";
        EXPECT_EQ(TempFolder::read(home.path() / aside[0]), corrupt);
    }
}

TEST_F(UserDefaultsTest, UnreadableFileIsNeverWrittenOver) {
    // Kinds of unreadable that stay unreadable for root too: an I/O error on read (EISDIR) or open (ELOOP).
    enum Kind { Folder, LinkToFolder, LinkLoop };
    for (const Kind kind : {Folder, LinkToFolder, LinkLoop}) {
        TempFolder home;
        const auto path = home.path() / "com.example.test.plist";
        switch (kind) {
        case Folder: std::filesystem::create_directory(path); break;
        case LinkToFolder:
            std::filesystem::create_directory(home.path() / "elsewhere");
            std::filesystem::create_directory_symlink(home.path() / "elsewhere", path);
            break;
        case LinkLoop: std::filesystem::create_symlink(path, path); break;
        }
        const auto before = std::filesystem::symlink_status(path).type();
        testing::internal::CaptureStderr();
        {
            UserDefaults defaults(path, {});
            defaults.setObjectForKey("kept in memory", "k");
            EXPECT_FALSE(defaults.synchronize());
            defaults.setObjectForKey(2, "n");
            EXPECT_FALSE(defaults.synchronize());
            EXPECT_EQ(defaults.stringForKey("k"), "kept in memory");
            EXPECT_EQ(defaults.integerForKey("n"), 2);
        }  // the destructor tries once more
        const std::string log = testing::internal::GetCapturedStderr();
        const std::string line = "UserDefaults: cannot read " + path.string();
        const size_t first = log.find(line);
        EXPECT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "reported once: " << log;
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), before) << kind;
        if (kind == LinkToFolder) {
            EXPECT_EQ(std::filesystem::read_symlink(path), home.path() / "elsewhere");
        }
    }
}

TEST_F(UserDefaultsTest, TwoProcessesWritingDifferentKeysKeepBoth) {
    constexpr int kProcesses = 2, kKeys = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            {
                UserDefaults defaults(file(), {});
                for (int k = 0; k < kKeys; ++k) {
                    defaults.setObjectForKey(k, "p" + std::to_string(p) + "-" + std::to_string(k));
                    ok = defaults.synchronize() && ok;
                }
            }
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto stored = onDisk();
    ASSERT_TRUE(stored && stored->dictionary());
    EXPECT_EQ(stored->dictionary()->size(), size_t(kProcesses * kKeys));
}

TEST_F(UserDefaultsTest, StaleTemporaryFilesAreRemovedAtTheNextWrite) {
    const auto stale = dir.write("prefs/com.example.test.plist.tmp-Ab12Cd", "left by a crashed writer");
    const auto other = dir.write("prefs/com.example.test.plist.backup", "not ours to remove");
    UserDefaults defaults(file(), {});
    defaults.setObjectForKey(1, "k");
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_EQ(onDisk(), Plist::Value(Plist::Dictionary{{"k", 1}}));
}

TEST_F(UserDefaultsTest, FailedWriteKeepsOldFileAndPendingChanges) {
    UserDefaults defaults(file(), {});
    defaults.setObjectForKey("old", "k");
    ASSERT_TRUE(defaults.synchronize());
    const std::string before = TempFolder::read(file());
    EXPECT_EQ(filesIn(file().parent_path()), kWrittenFiles);

    defaults.setObjectForKey(std::string(4096, 'n'), "k");
    {
        // A file-size limit makes the write fail whoever runs the test (root ignores modes).
        struct rlimit saved {};
        getrlimit(RLIMIT_FSIZE, &saved);
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 100;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        testing::internal::CaptureStderr();
        const bool ok = defaults.synchronize();
        const std::string log = testing::internal::GetCapturedStderr();
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(ok);
        EXPECT_NE(log.find("UserDefaults: cannot write " + file().string()), std::string::npos) << log;
    }
    EXPECT_EQ(TempFolder::read(file()), before);
    EXPECT_EQ(filesIn(file().parent_path()), kWrittenFiles);
    EXPECT_EQ(defaults.stringForKey("k"), std::string(4096, 'n'));
    ASSERT_TRUE(defaults.synchronize());  // still pending, so written now
    EXPECT_EQ(onDisk(), Plist::Value(Plist::Dictionary{{"k", std::string(4096, 'n')}}));
}

TEST_F(UserDefaultsTest, ConcurrentSettersLoseNothing) {
    constexpr int kThreads = 8, kKeys = 100;
    {
        UserDefaults defaults(file(), {});
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int k = 0; k < kKeys; ++k) {
                    const std::string key = "t" + std::to_string(t) + "-" + std::to_string(k);
                    defaults.setObjectForKey(k, key);
                    defaults.setObjectForKey(t, "shared");
                    EXPECT_EQ(defaults.integerForKey(key), k);
                    if (k % 25 == 0) {
                        EXPECT_TRUE(defaults.synchronize());
                    }
                }
            });
        }
        for (auto& th : threads) th.join();
        ASSERT_TRUE(defaults.synchronize());
    }
    UserDefaults again(file(), {});
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeys; ++k) {
            EXPECT_EQ(again.objectForKey("t" + std::to_string(t) + "-" + std::to_string(k)), Plist::Value(k));
        }
    }
    const int64_t shared = again.integerForKey("shared");
    EXPECT_TRUE(shared >= 0 && shared < kThreads);
    EXPECT_EQ(filesIn(file().parent_path()), kWrittenFiles);
}

TEST_F(UserDefaultsTest, StandardIsNamedAfterTheMainBundle) {
    ScopedEnv home("HOME", dir.path().c_str());
    ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").c_str());
    struct Case {
        std::optional<std::string> identifier;
        std::string expectedName;
    } cases[] = {
        {"com.example.standard", "com.example.standard.plist"},
        {std::nullopt, processName() + ".plist"},
        {"../escape", processName() + ".plist"},
        {"..", processName() + ".plist"},
    };
    for (const auto& c : cases) {
        TempFolder bundle;
        Plist::Dictionary info;
        if (c.identifier) info["CFBundleIdentifier"] = *c.identifier;
        bundle.write("Info.plist", *Plist::writeXML(Plist::Value(info)));
        Bundle::setMainBundlePathForTesting(bundle.path());
        UserDefaults::resetStandardForTesting();
        UserDefaults& standard = UserDefaults::standard();
        EXPECT_EQ(&UserDefaults::standard(), &standard);
        EXPECT_EQ(standard.filePath(), dir.path() / "config" / c.expectedName);
        standard.setObjectForKey(1, "k");
        UserDefaults::resetStandardForTesting();  // flushes
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "config" / c.expectedName)) << c.expectedName;
        std::filesystem::remove(dir.path() / "config" / c.expectedName);
    }
    Bundle::setMainBundlePathForTesting({});
    UserDefaults::resetStandardForTesting();
}
