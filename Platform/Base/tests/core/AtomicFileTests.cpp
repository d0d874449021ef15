#include <Platform/Base/AtomicFile.h>

#include <QVTestSupport/TempFolder.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

TEST(AtomicFile, CommitKeepsTheReplacedFileHeldUntilClosed) {
    TempFolder dir;
    const auto elsewhere = dir.write("elsewhere", "keep");
    std::filesystem::create_symlink(elsewhere, dir.path() / "link");
    dir.write("file", "old bytes");
    struct Case {
        const char* name;
        mode_t heldType;  // 0: nothing held
        off_t heldSize;
    };
    for (const Case& c : {Case{"file", S_IFREG, 9}, Case{"link", S_IFLNK, off_t(elsewhere.string().size())},
                          Case{"absent", 0, 0}}) {
        SCOPED_TRACE(c.name);
        auto file = Platform::AtomicFile::create(dir.path() / c.name, {.sync = false});
        ASSERT_TRUE(file && file->append(bytesOf("new")));
        int replaced = 1234;
        std::string error;
        ASSERT_TRUE(file->commitKeepingReplaced(&replaced, &error)) << error;
        EXPECT_EQ(readFile(dir.path() / c.name), "new");
        if (c.heldType == 0) {
            EXPECT_EQ(replaced, -1);
            continue;
        }
        ASSERT_GE(replaced, 0);
        struct stat held {};
        ASSERT_EQ(::fstatat(replaced, "", &held, AT_EMPTY_PATH), 0);
        EXPECT_EQ(held.st_mode & S_IFMT, c.heldType);
        EXPECT_EQ(held.st_nlink, 0u);  // gone from the folder, kept by the descriptor alone
        EXPECT_EQ(held.st_size, c.heldSize);
        EXPECT_EQ(::close(replaced), 0);
    }
    EXPECT_EQ(readFile(elsewhere), "keep");
    auto names = entries(dir.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::filesystem::path>{"absent", "elsewhere", "file", "link"}));
    int replaced = 1234;
    auto spent = Platform::AtomicFile::create(dir.path() / "file", {});
    spent->discard();
    EXPECT_FALSE(spent->commitKeepingReplaced(&replaced));
    EXPECT_EQ(replaced, -1);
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

// Pieces land in order whether they are gathered in the buffer or written from where they lie,
// mixed with single appends, across more pieces than one gathering write takes.
TEST(AtomicFile, PiecesArriveInOrder) {
    TempFolder dir;
    std::string all;
    for (size_t i = 0; i < 600'000; ++i) all.push_back(char('a' + (i * 7) % 26));
    const auto* base = reinterpret_cast<const uint8_t*>(all.data());
    struct Case {
        const char* name;
        std::vector<size_t> cuts;  // piece lengths; a run of pieces ends at 0, a single append is negative
    };
    auto many = [](size_t count, size_t length) { return std::vector<size_t>(count, length); };
    std::vector<Case> cases = {
        {"small, gathered", {10, 20, 0, 5, 0}},
        {"larger than the buffer", {70'000, 1, 0, 100'000, 0}},
        {"single appends around pieces", {size_t(-3), 60'000, 10'000, 0, size_t(-50'000), 7, 0}},
        {"more pieces than one write takes", many(3000, 130)},
    };
    cases.back().cuts.push_back(0);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto target = dir.path() / "file";
        auto file = Platform::AtomicFile::create(target, {.sync = false});
        ASSERT_TRUE(file);
        std::vector<std::span<const uint8_t>> run;
        size_t at = 0;
        for (const size_t cut : testCase.cuts) {
            if (cut == 0) {
                ASSERT_TRUE(file->appendPieces(run));
                run.clear();
            } else if (ptrdiff_t(cut) < 0) {
                const size_t n = size_t(-ptrdiff_t(cut));
                ASSERT_TRUE(file->append({base + at, n}));
                at += n;
            } else {
                run.emplace_back(base + at, cut);
                at += cut;
            }
        }
        EXPECT_EQ(file->size(), at);
        ASSERT_TRUE(file->commit());
        EXPECT_EQ(readFile(target), all.substr(0, at));
    }
}
