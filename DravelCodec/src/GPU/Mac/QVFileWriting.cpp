#include "QVFileWriting.h"

#include <Platform/Base/AtomicFile.h>

bool QVWriteFileAtomically(const std::filesystem::path& path, const uint8_t* bytes, size_t size) {
    return Platform::writeFileAtomically(path, {bytes, size}, {.mode = 0600, .createFolders = true, .sync = false});
}
