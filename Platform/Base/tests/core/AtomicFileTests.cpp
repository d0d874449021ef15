#include <Platform/Base/AtomicFile.h>

#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<std::filesystem::path> entries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

std::span<const uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

TEST(AtomicFile, TargetChangesOnlyAtCommit) {
    TempFolder dir;
    const auto target = dir.write("file", "old");
    auto file = Platform::AtomicFile::create(target, {});
    ASSERT_TRUE(file);
    EXPECT_EQ(file->temporaryPath().parent_path(), dir.path());
    ASSERT_TRUE(file->append(bytesOf("new ")));
    ASSERT_TRUE(file->append(bytesOf("bytes")));
    EXPECT_EQ(file->size(), 9u);
    EXPECT_EQ(readFile(target), "old");
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(readFile(target), "new bytes");
    EXPECT_EQ(entries(dir.path()), std::vector<std::filesystem::path>{"file"});
    EXPECT_FALSE(file->commit());
}

TEST(AtomicFile, DiscardAndDestructionKeepTheOldFile) {
    TempFolder dir;
    const auto target = dir.write("file", "old");
    {
        auto file = Platform::AtomicFile::create(target, {});
        ASSERT_TRUE(file && file->append(bytesOf("partial")));
        EXPECT_EQ(entries(dir.path()).size(), 2u);
    }
    auto file = Platform::AtomicFile::create(target, {});
    ASSERT_TRUE(file && file->append(bytesOf("partial")));
    file->discard();
    file->discard();
    EXPECT_FALSE(file->append(bytesOf("x")));
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(entries(dir.path()), std::vector<std::filesystem::path>{"file"});
}

TEST(AtomicFile, ModeLinksAndFolders) {
    TempFolder dir;
    const auto elsewhere = dir.write("elsewhere", "keep");
    const auto link = dir.path() / "link";
    std::filesystem::create_symlink(elsewhere, link);
    std::string error;
    ASSERT_TRUE(Platform::writeFileAtomically(link, bytesOf("replaced"), {.mode = 0644}, &error)) << error;
    EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(link)));
    EXPECT_EQ(readFile(link), "replaced");
    EXPECT_EQ(readFile(elsewhere), "keep");
    struct stat info {};
    ASSERT_EQ(::stat(link.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    const auto deep = dir.path() / "a" / "b" / "file";
    EXPECT_FALSE(Platform::writeFileAtomically(deep, bytesOf("x"), {}, &error));
    EXPECT_FALSE(error.empty());
    ASSERT_TRUE(Platform::writeFileAtomically(deep, bytesOf("x"), {.createFolders = true}));
    ASSERT_EQ(::stat(deep.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AtomicFile, FailedRenameKeepsTheTarget) {
    TempFolder dir;
    // A non-empty folder at the target: the rename fails with a real error.
    dir.write("target/inside", "x");
    auto file = Platform::AtomicFile::create(dir.path() / "target", {});
    ASSERT_TRUE(file && file->append(bytesOf("bytes")));
    std::string error;
    EXPECT_FALSE(file->commit(&error));
    EXPECT_NE(error.find("rename"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "target"));
    EXPECT_EQ(entries(dir.path()), std::vector<std::filesystem::path>{"target"});
}
