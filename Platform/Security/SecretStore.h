#pragma once
// Named secrets kept for one user, standing in for the system's credential storage: each item
// is one file "<folder>/<name>" holding the secret's bytes, mode 0600, in a folder of mode 0700
// that the user owns. Writes are atomic (temporary file, fsync, rename, folder fsync), so a
// crash leaves the old secret or the new one, never a torn one.
//
// The store refuses a folder or item that is a symbolic link, not a folder / regular file, or
// owned by another user, and tightens looser permissions of its own folder. Names are plain
// file names ([A-Za-z0-9._-], not starting with '.'); an item holds at most maxSecretLength
// bytes. Secrets never appear in an error description.
//
// Thread-safe: every member may be called from any thread; an item's reads and writes are
// serialised within the process, and the rename keeps readers in other processes consistent.
#include <Platform/Base/QVError.h>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Platform::Security {

class SecretStore {
public:
    static constexpr size_t maxSecretLength = 4096;
    // Error codes (domain "SecretStore"); system failures carry their errno value instead.
    static constexpr long invalidNameError = 1;
    static constexpr long unsafeLocationError = 2;
    static constexpr long invalidSecretError = 3;
    static constexpr long existsError = 4;

    explicit SecretStore(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }

    // The item's secret; nullopt when there is none (error untouched) or it cannot be read
    // (error filled).
    std::optional<std::string> secretForName(std::string_view name, QVError* error = nullptr) const;
    // Stores or replaces the item. The folder is made (0700) when missing.
    bool setSecretForName(std::string_view secret, std::string_view name, QVError* error = nullptr);
    // Stores the item only when there is none, atomically across processes; fails with
    // existsError when another writer got there first.
    bool addSecretForName(std::string_view secret, std::string_view name, QVError* error = nullptr);
    // Removes the item; true when it is gone (or never was).
    bool removeSecretForName(std::string_view name, QVError* error = nullptr);

    static bool isValidName(std::string_view name);

private:
    bool prepareFolder(bool create, QVError* error) const;
    bool writeSecret(std::string_view secret, std::string_view name, bool replace, QVError* error);

    const std::filesystem::path folder_;
    mutable std::mutex lock_;
};

}  // namespace Platform::Security
