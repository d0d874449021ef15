#include "../buffers/LogCapture.h"

#include <CorvexKit/QVAccessControl.h>

#include <Platform/Security/Random.h>
#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

using Platform::Security::SecretStore;

namespace {

// A store and user defaults in a temporary folder, and access controls over them.
struct Machine {
    TempFolder temp;
    std::filesystem::path secrets = temp.path() / "config" / "Quillon" / "Secrets";
    std::filesystem::path defaultsFile = temp.path() / "config" / "defaults.plist";
    std::unique_ptr<Platform::UserDefaults> defaults = std::make_unique<Platform::UserDefaults>(defaultsFile, std::vector<std::string>{});

    // A new launch: a fresh access control on the same store and defaults.
    std::unique_ptr<QVAccessControl> launch(QVAccessControl::RandomBytes random = Platform::Security::randomBytes) {
        return std::make_unique<QVAccessControl>(std::make_shared<SecretStore>(secrets), defaults.get(), random);
    }
    std::optional<std::string> stored(const char* key) { return SecretStore(secrets).secretForName(key); }
    // The defaults as another process would read them from the file.
    std::optional<Platform::Plist::Value> onDisk(const char* key) {
        return Platform::UserDefaults(defaultsFile, {}).objectForKey(key);
    }
};

// Four numbers of one to three digits without leading zeros, joined by hyphens.
bool wellFormed(const std::string& secret) {
    int numbers = 0;
    size_t start = 0;
    for (;;) {
        size_t end = secret.find('-', start);
        const std::string part = secret.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const bool digits = !part.empty() && part.size() <= 3 &&
                            part.find_first_not_of("0123456789") == std::string::npos && (part == "0" || part[0] != '0');
        if (!digits) return false;
        ++numbers;
        if (end == std::string::npos) return numbers == 4;
        start = end + 1;
    }
}

// Random bytes from a script of 16-bit little-endian values; fails when the script runs out.
QVAccessControl::RandomBytes scripted(std::vector<uint16_t> values) {
    auto next = std::make_shared<size_t>(0);
    return [values = std::move(values), next](void* out, size_t n) {
        if (n != 2 || *next >= values.size()) return false;
        const uint16_t v = values[(*next)++];
        const uint8_t bytes[2] = {uint8_t(v), uint8_t(v >> 8)};
        std::memcpy(out, bytes, 2);
        return true;
    };
}

}  // namespace

TEST(QVAccessControl, FirstSecretIsMadeOnceStoredPrivatelyAndKeptAcrossLaunches) {
    Machine machine;
    auto access = machine.launch();
    // Many threads asking at once on a new machine all get the one secret.
    std::vector<std::optional<std::string>> seen(8);
    std::vector<std::thread> threads;
    for (auto& s : seen) threads.emplace_back([&] { s = access->secret(); });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(seen[0]);
    EXPECT_TRUE(wellFormed(*seen[0])) << *seen[0];
    for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(machine.stored(QVSecretKey), seen[0]);
    struct stat st {};
    ASSERT_EQ(::stat((machine.secrets / QVSecretKey).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(machine.secrets.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(machine.launch()->secret(), seen[0]);
    // The server role never stores a paired device's secret.
    EXPECT_EQ(access->remoteHostSecret(), std::nullopt);
}

TEST(QVAccessControl, ResetMakesANewSecretAndForgetsTheLegacyCopy) {
    Machine machine;
    machine.defaults->setObjectForKey("5-6-7-8", QVSecretKey);
    ASSERT_TRUE(machine.defaults->synchronize());
    auto access = machine.launch(scripted({1, 2, 3, 4}));
    EXPECT_EQ(access->secret(), "5-6-7-8");  // the legacy value wins over a fresh one
    access->resetSecret();
    EXPECT_EQ(access->secret(), "1-2-3-4");
    EXPECT_EQ(machine.stored(QVSecretKey), "1-2-3-4");
    EXPECT_EQ(machine.defaults->objectForKey(QVSecretKey), std::nullopt);
    EXPECT_EQ(machine.launch()->secret(), "1-2-3-4");
}

TEST(QVAccessControl, AnEmptyStoredOrLegacySecretIsReplacedByAFreshOne) {
    // An empty secret would trust a peer that presents none.
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "stored");
        Machine machine;
        if (legacy) {
            machine.defaults->setObjectForKey("", QVSecretKey);
            ASSERT_TRUE(machine.defaults->synchronize());
        } else {
            ASSERT_TRUE(SecretStore(machine.secrets).setSecretForName("", QVSecretKey));
        }
        auto access = machine.launch(scripted({1, 2, 3, 4}));
        EXPECT_EQ(access->secret(), "1-2-3-4");
        EXPECT_EQ(machine.stored(QVSecretKey), "1-2-3-4");
        EXPECT_EQ(machine.launch()->secret(), "1-2-3-4");
    }
}

TEST(QVAccessControl, LegacySecretsAreMovedIntoTheStoreOnce) {
    for (const char* key : {QVSecretKey, QVPairedDeviceSecretKey}) {
        SCOPED_TRACE(key);
        Machine machine;
        machine.defaults->setObjectForKey("12-0-999-7", key);
        ASSERT_TRUE(machine.defaults->synchronize());
        auto access = machine.launch(scripted({}));  // no fresh secret may be drawn
        auto read = std::string(key) == QVSecretKey ? access->secret() : access->remoteHostSecret();
        EXPECT_EQ(read, "12-0-999-7");
        EXPECT_EQ(machine.stored(key), "12-0-999-7");
        EXPECT_EQ(machine.defaults->objectForKey(key), std::nullopt);
        EXPECT_EQ(machine.onDisk(key), std::nullopt);
    }
}

TEST(QVAccessControl, RemoteHostSecretIsStoredReplacedAndRemoved) {
    Machine machine;
    auto access = machine.launch();
    access->setRemoteHostSecret("1-2-3-4");
    access->setRemoteHostSecret("9-8-7-6");
    EXPECT_EQ(machine.launch()->remoteHostSecret(), "9-8-7-6");
    access->setRemoteHostSecret(std::nullopt);
    EXPECT_EQ(access->remoteHostSecret(), std::nullopt);
    EXPECT_EQ(machine.stored(QVPairedDeviceSecretKey), std::nullopt);
    // The paired device's secret and the Mac's own are separate items.
    access->setRemoteHostSecret("4-4-4-4");
    EXPECT_NE(access->secret(), "4-4-4-4");
}

TEST(QVAccessControl, AStoreThatCannotKeepSecretsLosesNothingAndLogsNoSecret) {
    Machine machine;
    machine.temp.write("config/Quillon/Secrets", "a file where the folder should be");
    machine.defaults->setObjectForKey("31-41-59-26", QVPairedDeviceSecretKey);
    LogCapture log;
    auto access = machine.launch(scripted({271, 828, 182, 845}));
    EXPECT_EQ(access->secret(), "271-828-182-845");
    EXPECT_EQ(access->secret(), "271-828-182-845");  // stable for the life of the process
    EXPECT_EQ(access->remoteHostSecret(), "31-41-59-26");
    EXPECT_EQ(*machine.defaults->objectForKey(QVPairedDeviceSecretKey)->string(), "31-41-59-26");  // kept
    access->setRemoteHostSecret("1-1-1-1");
    EXPECT_EQ(access->remoteHostSecret(), "1-1-1-1");
    EXPECT_FALSE(log.empty());
    for (const auto& line : QVCrashReporterLogLines())
        for (const char* secret : {"271-828", "31-41", "1-1-1-1"}) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    // Without a random source nothing is trusted.
    EXPECT_EQ(QVAccessControl(nullptr, nullptr, scripted({})).secret(), std::nullopt);
}

TEST(QVAccessControl, FreshSecretsAreUniformDrawsWithoutLeadingZeros) {
    struct Case {
        std::vector<uint16_t> values;
        std::optional<std::string> secret;
    } cases[] = {
        {{0, 999, 1000, 63999}, "0-999-0-999"},
        {{64000, 65535, 7, 10, 100, 5}, "7-10-100-5"},  // values from 64,000 up are drawn again
        {{1, 2, 3}, std::nullopt},                       // the source fails
        {std::vector<uint16_t>(200, 64000), std::nullopt},  // never an acceptable value
    };
    for (const auto& c : cases) EXPECT_EQ(QVAccessControl::freshSecret(scripted(c.values)), c.secret);
    // The real source: every number lies in 0…999 and, over many draws, all of them occur.
    std::set<long> numbers;
    for (int i = 0; i < 8000; ++i) {
        auto secret = QVAccessControl::freshSecret(Platform::Security::randomBytes);
        ASSERT_TRUE(secret && wellFormed(*secret));
        long a, b, c, d;
        ASSERT_EQ(std::sscanf(secret->c_str(), "%ld-%ld-%ld-%ld", &a, &b, &c, &d), 4);
        for (long n : {a, b, c, d}) {
            ASSERT_TRUE(n >= 0 && n <= 999);
            numbers.insert(n);
        }
    }
    EXPECT_EQ(numbers.size(), 1000u);
}
