#include <Platform/Security/SecretStore.h>

#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Platform::Security::SecretStore;
namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(SecretStore, KeepsReplacesAndRemovesItemsInPrivateFiles) {
    TempFolder temp;
    const auto folder = temp.path() / "config" / "Quillon" / "Secrets";
    SecretStore store(folder);
    QVError error;
    EXPECT_EQ(store.secretForName("QVSecretKey", &error), std::nullopt);  // nothing yet, not an error
    EXPECT_TRUE(error.domain.empty());
    EXPECT_TRUE(store.removeSecretForName("QVSecretKey", &error));
    ASSERT_TRUE(store.setSecretForName("1-22-333-4", "QVSecretKey", &error)) << error.description;
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder.parent_path()), 0700u);
    EXPECT_EQ(modeOf(folder / "QVSecretKey"), 0600u);
    EXPECT_EQ(TempFolder::read(folder / "QVSecretKey"), "1-22-333-4");
    // Another store on the same folder (a later launch) reads it back; replacing leaves no
    // temporary file behind.
    SecretStore later(folder);
    EXPECT_EQ(later.secretForName("QVSecretKey"), "1-22-333-4");
    const std::string binary("a\0b\xff", 4);
    ASSERT_TRUE(later.setSecretForName(binary, "QVSecretKey"));
    ASSERT_TRUE(later.setSecretForName("", "QVPairedDeviceSecretKey"));
    EXPECT_EQ(store.secretForName("QVSecretKey"), binary);
    EXPECT_EQ(store.secretForName("QVPairedDeviceSecretKey"), "");
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"QVPairedDeviceSecretKey", "QVSecretKey"}));
    EXPECT_TRUE(store.removeSecretForName("QVSecretKey"));
    EXPECT_EQ(store.secretForName("QVSecretKey"), std::nullopt);
    EXPECT_EQ(store.secretForName("QVPairedDeviceSecretKey"), "");
}

TEST(SecretStore, RefusesUnsafeNamesPlacesAndSizes) {
    TempFolder temp;
    const auto folder = temp.path() / "Secrets";
    SecretStore store(folder);
    for (const char* name : {"", ".hidden", "a/b", "..", "a b", "../QVSecretKey", "key\n"}) {
        QVError error;
        EXPECT_FALSE(store.setSecretForName("x", name, &error)) << name;
        EXPECT_EQ(error.code, SecretStore::invalidNameError) << name;
        EXPECT_EQ(store.secretForName(name), std::nullopt) << name;
        EXPECT_FALSE(store.removeSecretForName(name)) << name;
    }
    QVError error;
    EXPECT_FALSE(store.setSecretForName(std::string(SecretStore::maxSecretLength + 1, 'x'), "big", &error));
    EXPECT_EQ(error.code, SecretStore::invalidSecretError);
    ASSERT_TRUE(store.setSecretForName(std::string(SecretStore::maxSecretLength, 'x'), "big"));

    // An item that is a link to someone else's file is not followed.
    temp.write("elsewhere", "not a secret");
    fs::create_symlink(temp.path() / "elsewhere", folder / "linked");
    error = {};
    EXPECT_EQ(store.secretForName("linked", &error), std::nullopt);
    EXPECT_EQ(error.code, SecretStore::unsafeLocationError);
    // An item grown beyond the limit behind the store's back is not read.
    temp.write("Secrets/grown", std::string(SecretStore::maxSecretLength + 1, 'x'));
    error = {};
    EXPECT_EQ(store.secretForName("grown", &error), std::nullopt);
    EXPECT_EQ(error.code, SecretStore::invalidSecretError);

    // A folder that is a link is refused for reads and writes.
    const auto linkedFolder = temp.path() / "LinkedSecrets";
    fs::create_symlink(folder, linkedFolder);
    SecretStore throughLink(linkedFolder);
    error = {};
    EXPECT_EQ(throughLink.secretForName("big", &error), std::nullopt);
    EXPECT_EQ(error.code, SecretStore::unsafeLocationError);
    EXPECT_FALSE(throughLink.setSecretForName("x", "other"));
    // So is a folder that is a file.
    temp.write("file", "");
    SecretStore onFile(temp.path() / "file");
    EXPECT_FALSE(onFile.setSecretForName("x", "key"));
}

TEST(SecretStore, TightensLooserPermissionsOfItsFolderAndItems) {
    TempFolder temp;
    const auto folder = temp.path() / "Secrets";
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    SecretStore store(folder);
    ASSERT_TRUE(store.setSecretForName("1-2-3-4", "QVSecretKey"));
    EXPECT_EQ(modeOf(folder), 0700u);
    ::chmod((folder / "QVSecretKey").c_str(), 0644);
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(store.secretForName("QVSecretKey"), "1-2-3-4");
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder / "QVSecretKey"), 0600u);
    // Replacing an item left looser behind the store's back gives a private one again.
    ::chmod((folder / "QVSecretKey").c_str(), 0644);
    ASSERT_TRUE(store.setSecretForName("5-6-7-8", "QVSecretKey"));
    EXPECT_EQ(modeOf(folder / "QVSecretKey"), 0600u);
    EXPECT_EQ(store.secretForName("QVSecretKey"), "5-6-7-8");
}

TEST(SecretStore, AReplaceThatFailsKeepsWhatWasThereAndLeavesNoTemporaryFile) {
    TempFolder temp;
    const auto folder = temp.path() / "Secrets";
    SecretStore store(folder);
    ASSERT_TRUE(store.setSecretForName("1-2-3-4", "QVSecretKey"));
    // An item that is a folder with something in it cannot be replaced by a file.
    fs::create_directories(folder / "blocked" / "inside");
    QVError error;
    EXPECT_FALSE(store.setSecretForName("5-6-7-8", "blocked", &error));
    EXPECT_EQ(error.domain, "SecretStore");
    EXPECT_NE(error.code, 0);
    EXPECT_EQ(error.description.find("5-6-7-8"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(folder / "blocked" / "inside"));
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"QVSecretKey", "blocked"}));
    EXPECT_EQ(store.secretForName("QVSecretKey"), "1-2-3-4");
}

TEST(SecretStore, ConcurrentWritersLeaveOneWholeValue) {
    TempFolder temp;
    SecretStore store(temp.path() / "Secrets");
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&store, t] {
            const std::string value(100 + t, char('a' + t));
            for (int i = 0; i < 10; ++i) ASSERT_TRUE(store.setSecretForName(value, "QVSecretKey"));
        });
    SecretStore reader(temp.path() / "Secrets");
    for (int i = 0; i < 100; ++i) {
        auto value = reader.secretForName("QVSecretKey");
        if (!value) continue;  // not written yet
        ASSERT_GE(value->size(), 100u);
        EXPECT_EQ(*value, std::string(value->size(), char('a' + (value->size() - 100))));
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(entries(temp.path() / "Secrets"), std::vector<std::string>{"QVSecretKey"});
}

// Stores standing for separate processes: of writers adding at once, exactly one item is kept,
// every other one is told it exists, and no temporary file is left.
TEST(SecretStore, AddingKeepsTheFirstItemAcrossStores) {
    TempFolder temp;
    std::vector<std::unique_ptr<SecretStore>> stores;
    for (int t = 0; t < 4; ++t) stores.push_back(std::make_unique<SecretStore>(temp.path() / "Secrets"));
    std::atomic<int> added{0}, existed{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            QVError error;
            if (stores[t]->addSecretForName(std::string(100 + t, char('a' + t)), "QVSecretKey", &error)) {
                ++added;
            } else if (error.code == SecretStore::existsError) {
                ++existed;
            }
        });
    for (auto& w : writers) w.join();
    EXPECT_EQ(added.load(), 1);
    EXPECT_EQ(existed.load(), 3);
    const auto kept = stores[0]->secretForName("QVSecretKey");
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, std::string(kept->size(), char('a' + (kept->size() - 100))));
    // Adding again never replaces; setting does.
    QVError error;
    EXPECT_FALSE(stores[1]->addSecretForName("other", "QVSecretKey", &error));
    EXPECT_EQ(error.code, SecretStore::existsError);
    EXPECT_EQ(stores[1]->secretForName("QVSecretKey"), kept);
    EXPECT_TRUE(stores[1]->setSecretForName("other", "QVSecretKey"));
    EXPECT_EQ(stores[0]->secretForName("QVSecretKey"), std::optional<std::string>("other"));
    EXPECT_EQ(entries(temp.path() / "Secrets"), std::vector<std::string>{"QVSecretKey"});
}

TEST(SecretStore, RefusesItemsAndFoldersOfAnotherUser) {
    TempFolder temp;
    // Root can give a file away only to a user its user namespace knows: one that maps only the
    // caller (unshare -r) has no other user.
    if (::geteuid() != 0 || ::chown(temp.write("probe", "").c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "needs root with another user to give a file to";
    const auto folder = temp.path() / "Secrets";
    SecretStore store(folder);
    ASSERT_TRUE(store.setSecretForName("1-2-3-4", "QVSecretKey"));
    ASSERT_EQ(::chown((folder / "QVSecretKey").c_str(), 65534, 65534), 0);
    QVError error;
    EXPECT_EQ(store.secretForName("QVSecretKey", &error), std::nullopt);
    EXPECT_EQ(error.code, SecretStore::unsafeLocationError);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    error = {};
    EXPECT_FALSE(store.setSecretForName("5-6-7-8", "QVSecretKey", &error));
    EXPECT_EQ(error.code, SecretStore::unsafeLocationError);
}
