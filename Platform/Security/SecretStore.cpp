#include "SecretStore.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <Platform/Base/AtomicFile.h>
#include <Platform/Base/ErrnoText.h>

#include <cstdint>
#include <span>

namespace Platform::Security {

namespace {

constexpr char domain[] = "SecretStore";

bool fail(QVError* error, long code, std::string description) {
    QVSetError(error, domain, code, std::move(description));
    return false;
}

bool failErrno(QVError* error, const std::string& what, const std::filesystem::path& path) {
    const int err = errno;
    return fail(error, err, what + " " + path.string() + ": " + QVErrnoText(err));
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

void syncFolder(const std::filesystem::path& folder) {
    Descriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) ::fsync(dir.fd);
}

// Makes each missing folder of path (mode 0700); existing ones are left as they are.
bool makeFolders(const std::filesystem::path& path, QVError* error) {
    std::filesystem::path partial;
    for (const auto& piece : path) {
        partial /= piece;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return failErrno(error, "cannot make", partial);
    }
    return true;
}

}  // namespace

SecretStore::SecretStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

bool SecretStore::isValidName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name.front() == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool SecretStore::prepareFolder(bool create, QVError* error) const {
    struct stat st {};
    if (::lstat(folder_.c_str(), &st) != 0) {
        if (errno != ENOENT) return failErrno(error, "cannot inspect", folder_);
        if (!create) return false;
        if (!makeFolders(folder_, error)) return false;
        if (::lstat(folder_.c_str(), &st) != 0) return failErrno(error, "cannot inspect", folder_);
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return fail(error, unsafeLocationError, "not a folder of this user: " + folder_.string());
    if ((st.st_mode & 0077) != 0 && ::chmod(folder_.c_str(), 0700) != 0)
        return failErrno(error, "cannot restrict", folder_);
    return true;
}

std::optional<std::string> SecretStore::secretForName(std::string_view name, QVError* error) const {
    if (!isValidName(name)) {
        fail(error, invalidNameError, "invalid item name");
        return std::nullopt;
    }
    std::lock_guard<std::mutex> guard(lock_);
    QVError folderError;
    if (!prepareFolder(false, &folderError)) {
        if (!folderError.domain.empty() && error) *error = folderError;
        return std::nullopt;
    }
    const auto path = folder_ / std::string(name);
    Descriptor file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        if (errno == ELOOP) fail(error, unsafeLocationError, "item is a link: " + path.string());
        else failErrno(error, "cannot open", path);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) {
        failErrno(error, "cannot inspect", path);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        fail(error, unsafeLocationError, "not a file of this user: " + path.string());
        return std::nullopt;
    }
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxSecretLength) {
        fail(error, invalidSecretError, "item too large: " + path.string());
        return std::nullopt;
    }
    if ((st.st_mode & 0077) != 0) ::fchmod(file.fd, 0600);
    std::string secret(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < secret.size()) {
        const ssize_t n = ::read(file.fd, secret.data() + done, secret.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) failErrno(error, "cannot read", path);
            else fail(error, invalidSecretError, "item shrank while read: " + path.string());
            return std::nullopt;
        }
        done += static_cast<size_t>(n);
    }
    return secret;
}

bool SecretStore::setSecretForName(std::string_view secret, std::string_view name, QVError* error) {
    return writeSecret(secret, name, true, error);
}

bool SecretStore::addSecretForName(std::string_view secret, std::string_view name, QVError* error) {
    return writeSecret(secret, name, false, error);
}

bool SecretStore::writeSecret(std::string_view secret, std::string_view name, bool replace, QVError* error) {
    if (!isValidName(name)) return fail(error, invalidNameError, "invalid item name");
    if (secret.size() > maxSecretLength) return fail(error, invalidSecretError, "secret too long");
    std::lock_guard<std::mutex> guard(lock_);
    if (!prepareFolder(true, error)) return false;
    const auto path = folder_ / std::string(name);
    if (replace) {
        // Temporary file of mode 0600, fsync, rename (a link at the item is replaced, never
        // followed), folder fsync.
        std::string why;
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(secret.data()), secret.size());
        if (Platform::writeFileAtomically(path, bytes, {.mode = 0600}, &why))
            return true;
        const int err = errno;
        return fail(error, err != 0 ? err : EIO, "cannot store " + path.string() + ": " + why);
    }
    // Adding must never replace, which a rename cannot promise: the item is made by link() from a
    // temporary file of our own, so of two processes adding at once exactly one succeeds.
    std::string temporary = (folder_ / ("." + std::string(name) + ".XXXXXX")).string();
    Descriptor file{::mkostemp(temporary.data(), O_CLOEXEC)};
    if (file.fd < 0) return failErrno(error, "cannot create", folder_);
    auto abandon = [&](const std::string& what) {
        failErrno(error, what, path);
        ::unlink(temporary.c_str());
        return false;
    };
    if (::fchmod(file.fd, 0600) != 0) return abandon("cannot restrict");
    size_t done = 0;
    while (done < secret.size()) {
        const ssize_t n = ::write(file.fd, secret.data() + done, secret.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return abandon("cannot write");
        done += static_cast<size_t>(n);
    }
    if (::fsync(file.fd) != 0) return abandon("cannot sync");
    const bool linked = ::link(temporary.c_str(), path.c_str()) == 0;
    const int linkErrno = errno;
    ::unlink(temporary.c_str());
    if (!linked && linkErrno == EEXIST) return fail(error, existsError, "item exists");
    if (!linked) {
        errno = linkErrno;
        return failErrno(error, "cannot add", path);
    }
    syncFolder(folder_);
    return true;
}

bool SecretStore::removeSecretForName(std::string_view name, QVError* error) {
    if (!isValidName(name)) return fail(error, invalidNameError, "invalid item name");
    std::lock_guard<std::mutex> guard(lock_);
    QVError folderError;
    if (!prepareFolder(false, &folderError)) {
        if (folderError.domain.empty()) return true;  // no folder: nothing stored
        if (error) *error = folderError;
        return false;
    }
    const auto path = folder_ / std::string(name);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failErrno(error, "cannot remove", path);
    syncFolder(folder_);
    return true;
}

}  // namespace Platform::Security
