#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <Platform/Base/ErrnoText.h>

namespace Platform {

namespace {

bool fail(std::string* error, const char* what, int code = errno) {
    if (error) *error = std::string(what) + ": " + QVErrnoText(code);
    return false;
}

}  // namespace

std::unique_ptr<AtomicFile> AtomicFile::create(const std::filesystem::path& path, const Options& options,
                                               std::string* error) {
    if (path.empty() || !path.has_filename()) {
        fail(error, "path", EINVAL);
        return nullptr;
    }
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    if (options.createFolders) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            fail(error, "create folders", ec.value());
            return nullptr;
        }
    }
    std::string temporary = path.string() + AtomicFileTemporarySuffix + "XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // 0600, never an existing file
    if (fd < 0) {
        fail(error, "mkstemp");
        return nullptr;
    }
    return std::unique_ptr<AtomicFile>(new AtomicFile(path, std::move(temporary), fd, options));
}

AtomicFile::AtomicFile(std::filesystem::path path, std::filesystem::path temporaryPath, int fd, Options options)
    : path_(std::move(path)), temporaryPath_(std::move(temporaryPath)), fd_(fd), options_(options) {}

AtomicFile::~AtomicFile() { discard(); }

namespace {
constexpr size_t kBufferBytes = 64 * 1024;
}  // namespace

bool AtomicFile::writeOut(const uint8_t* p, size_t left, std::string* error) {
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(error, "write", n == 0 ? EIO : errno);
        p += n;
        left -= size_t(n);
    }
    return true;
}

bool AtomicFile::flush(std::string* error) {
    const bool ok = writeOut(buffer_.data(), buffer_.size(), error);
    buffer_.clear();
    return ok;
}

bool AtomicFile::append(std::span<const uint8_t> bytes, std::string* error) {
    if (done_) return fail(error, "append", EBADF);
    size_ += bytes.size();
    if (buffer_.size() + bytes.size() <= kBufferBytes) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return true;
    }
    return flush(error) && writeOut(bytes.data(), bytes.size(), error);
}

bool AtomicFile::writeOutPieces(std::string* error) {
    size_t first = 0;
    while (first < pieces_.size()) {
        const int count = int(std::min<size_t>(pieces_.size() - first, IOV_MAX));
        const ssize_t n = ::writev(fd_, pieces_.data() + first, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            pieces_.clear();
            return fail(error, "write", n == 0 ? EIO : errno);
        }
        // Past what was written; a piece written in part goes on from where it stopped.
        size_t left = size_t(n);
        while (first < pieces_.size() && left >= pieces_[first].iov_len) left -= pieces_[first++].iov_len;
        if (left > 0) {
            pieces_[first].iov_base = static_cast<uint8_t*>(pieces_[first].iov_base) + left;
            pieces_[first].iov_len -= left;
        }
    }
    pieces_.clear();
    return true;
}

bool AtomicFile::appendPieces(std::span<const std::span<const uint8_t>> pieces, std::string* error) {
    if (done_) return fail(error, "append", EBADF);
    size_t total = 0;
    for (const auto& piece : pieces) total += piece.size();
    if (buffer_.size() + total <= kBufferBytes) {
        for (const auto& piece : pieces) buffer_.insert(buffer_.end(), piece.begin(), piece.end());
        size_ += total;
        return true;
    }
    size_ += total;
    pieces_.clear();
    if (!buffer_.empty()) pieces_.push_back(iovec{buffer_.data(), buffer_.size()});
    for (const auto& piece : pieces)
        if (!piece.empty()) pieces_.push_back(iovec{const_cast<uint8_t*>(piece.data()), piece.size()});
    const bool ok = writeOutPieces(error);
    buffer_.clear();
    return ok;
}

bool AtomicFile::commit(std::string* error) { return commitKeepingReplaced(nullptr, error); }

bool AtomicFile::commitKeepingReplaced(int* replaced, std::string* error) {
    if (replaced) *replaced = -1;
    if (done_) return fail(error, "commit", EBADF);
    if (!flush(error)) {
        discard();
        return false;
    }
    if (::fchmod(fd_, options_.mode) != 0) {
        fail(error, "fchmod");
        discard();
        return false;
    }
    if (options_.sync && ::fsync(fd_) != 0) {
        fail(error, "fsync");
        discard();
        return false;
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) {
        fail(error, "close");
        discard();
        return false;
    }
    // Holds the file about to be replaced without opening it for reading (no side effects on a
    // device or a pipe; a link is held itself, not followed).
    if (replaced) *replaced = ::open(path_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (::rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
        fail(error, "rename");
        if (replaced && *replaced >= 0) ::close(std::exchange(*replaced, -1));
        discard();
        return false;
    }
    done_ = true;
    if (options_.sync) {
        // The rename lives in the folder: sync it so the new file survives a crash.
        const auto folder = path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
        const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd >= 0) {
            ::fsync(folderFd);
            ::close(folderFd);
        }
    }
    return true;
}

void AtomicFile::discard() {
    if (done_) return;
    done_ = true;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(temporaryPath_.c_str());
}

bool writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                         const AtomicFile::Options& options, std::string* error) {
    auto file = AtomicFile::create(path, options, error);
    return file && file->append(bytes, error) && file->commit(error);
}

}  // namespace Platform
