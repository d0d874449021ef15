#include "QVL10nFiles.h"

#include <Platform/Base/AtomicFile.h>
#include <Platform/Base/Bundle.h>
#include <Platform/Base/Folders.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <Platform/Base/ErrnoText.h>

namespace fs = std::filesystem;

namespace {

bool fail(QVError* error, long code, const std::string& what, int err = 0) {
    QVSetError(error, "QVL10n", code, err ? what + ": " + QVErrnoText(err) : what);
    return false;
}

}  // namespace

std::optional<fs::path> QVL10nPrivateFolder(QVError* error) {
    std::string name = Platform::Bundle::main().bundleIdentifier();
    if (name.empty()) name = Platform::processName();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        fail(error, 10, "no usable bundle identifier");
        return std::nullopt;
    }
    fs::path base;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') base = runtime;
    else base = Platform::userLibraryPath(Platform::LibraryFolder::Caches);
    if (base.empty()) {
        fail(error, 11, "no runtime or cache folder");
        return std::nullopt;
    }
    std::error_code ec;
    fs::create_directories(base, ec);
    const fs::path folder = base / name;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        fail(error, 12, "cannot create " + folder.string(), errno);
        return std::nullopt;
    }
    // Opened without following a link, then checked and tightened through the descriptor.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        fail(error, 13, "not a private folder: " + folder.string(), errno);
        return std::nullopt;
    }
    struct stat info {};
    const bool ok = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
                    ((info.st_mode & 0777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    if (!ok) {
        fail(error, 14, "not a private folder: " + folder.string());
        return std::nullopt;
    }
    return folder;
}

bool QVL10nWriteFileAtomically(const fs::path& path, std::span<const uint8_t> bytes, QVError* error) {
    std::string why;
    if (!Platform::writeFileAtomically(path, bytes, {.mode = 0644}, &why)) {
        return fail(error, 21, "cannot write " + path.string() + ": " + why);
    }
    return true;
}

bool QVL10nRemoveWithoutFollowingLinks(const fs::path& path, QVError* error) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) return true;
    // remove_all removes links as links and never descends through them.
    if (status.type() == fs::file_type::directory) fs::remove_all(path, ec);
    else fs::remove(path, ec);
    if (ec) return fail(error, 30, "cannot remove " + path.string() + ": " + ec.message());
    return true;
}

fs::path QVL10nDocumentsFolder() {
    const fs::path config = Platform::userLibraryPath(Platform::LibraryFolder::Preferences);
    const char* homeVariable = std::getenv("HOME");
    const fs::path home = homeVariable && *homeVariable == '/' ? fs::path(homeVariable) : fs::path();
    std::string reason;
    if (!config.empty()) {
        // A small settings file: "XDG_DOCUMENTS_DIR="$HOME/Documents"" among others.
        std::ifstream in(config / "user-dirs.dirs");
        std::string line;
        constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=\"";
        while (std::getline(in, line)) {
            if (!line.starts_with(kKey) || !line.ends_with('"')) continue;
            std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
            if (value.starts_with("$HOME/")) {
                if (home.empty()) break;
                return home / value.substr(6);
            }
            if (value.starts_with('/')) return value;
        }
    }
    return home.empty() ? fs::path() : home / "Documents";
}
