#pragma once
// Replacing a file so that readers see either the old file or the whole new one: the bytes go to
// a new temporary file beside the target ("<name>.tmp-XXXXXX", never an existing file), which is
// renamed onto the target only when complete; a link at the target is replaced, never followed.
// Until commit() the target is untouched; a discarded or destroyed AtomicFile removes its
// temporary file.
//
// Thread: one owner at a time; no lock.
#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Platform {

// What the temporary file's name adds to the target's name, before six random characters.
inline constexpr const char* AtomicFileTemporarySuffix = ".tmp-";

class AtomicFile {
public:
    struct Options {
        mode_t mode = 0600;          // permissions of the new file
        bool createFolders = false;  // make the target's missing folders first
        bool sync = true;            // fsync the file before the rename, then its folder
    };

    // A new, empty temporary file beside path; null with the error text when none can be made.
    static std::unique_ptr<AtomicFile> create(const std::filesystem::path& path, const Options& options,
                                              std::string* error = nullptr);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Appends to the temporary file (small appends are gathered into larger writes); false with
    // the error text on failure (the file stays).
    bool append(std::span<const uint8_t> bytes, std::string* error = nullptr);
    // Appends the pieces in order, as append() of each would; pieces too large to gather are
    // written straight from where they lie, with as few calls as the system allows.
    bool appendPieces(std::span<const std::span<const uint8_t>> pieces, std::string* error = nullptr);
    // Renames the temporary file onto the target; false with the error text on failure, the
    // temporary file then removed and the target left as it was. Once only.
    bool commit(std::string* error = nullptr);
    // The same, but the file the rename replaces stays held (an O_PATH descriptor) in *replaced,
    // -1 when there was none or the commit failed: removing it (freeing its pages and blocks,
    // waiting for its writeback; milliseconds for a large file) then happens when the caller
    // closes the descriptor instead of inside the rename.
    bool commitKeepingReplaced(int* replaced, std::string* error = nullptr);
    // Removes the temporary file; the target stays as it was. Idempotent.
    void discard();

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& temporaryPath() const { return temporaryPath_; }
    // Bytes appended so far.
    uint64_t size() const { return size_; }

private:
    AtomicFile(std::filesystem::path path, std::filesystem::path temporaryPath, int fd, Options options);
    bool writeOut(const uint8_t* bytes, size_t size, std::string* error);
    bool writeOutPieces(std::string* error);  // writes pieces_, emptied
    bool flush(std::string* error);

    const std::filesystem::path path_;
    const std::filesystem::path temporaryPath_;
    int fd_;
    const Options options_;
    uint64_t size_ = 0;
    bool done_ = false;
    std::vector<uint8_t> buffer_;  // appended, not yet written
    std::vector<iovec> pieces_;    // appendPieces' gathering write
};

// Replaces path with bytes through an AtomicFile; false with the error text, the old file kept.
bool writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                         const AtomicFile::Options& options = {}, std::string* error = nullptr);

}  // namespace Platform
