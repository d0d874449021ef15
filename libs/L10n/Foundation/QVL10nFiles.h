#pragma once
// File handling of the localisation module: its private folder, atomic writes and removal that
// never follows a link. Any thread.
#include <Platform/Base/QVError.h>

#include <filesystem>
#include <optional>
#include <span>
#include <cstdint>

// "$XDG_RUNTIME_DIR/<main bundle identifier>", else "<$XDG_CACHE_HOME>/<main bundle identifier>":
// created mode 0700 when missing; an existing one must be a real folder of this user (a link or
// another owner's folder is refused) and is set to 0700. None (with an error) when unusable.
std::optional<std::filesystem::path> QVL10nPrivateFolder(QVError* error = nullptr);

// Writes the bytes to a new file beside path and renames it over path: readers see the old or
// the new file, never a part; a link at path is replaced, never followed.
bool QVL10nWriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                               QVError* error = nullptr);

// Removes path: a link is removed itself, a folder with what it holds (links inside are removed,
// not followed). True when nothing is left at path.
bool QVL10nRemoveWithoutFollowingLinks(const std::filesystem::path& path, QVError* error = nullptr);

// The user's documents folder: XDG_DOCUMENTS_DIR of "$XDG_CONFIG_HOME/user-dirs.dirs" (with
// "$HOME/" expanded), else "$HOME/Documents". Not created; empty without a home folder.
std::filesystem::path QVL10nDocumentsFolder();
