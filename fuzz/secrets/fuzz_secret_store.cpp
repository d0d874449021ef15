// The secret store's files as another process or a damaged disk may leave them: input part 1 is
// the Mac's secret file, part 2 the file of the secret a server handed over (parts split at the
// marker line; a missing part is no file). Read through the access control, as sessions do.
//
// Invariants: the Mac's secret is never empty and stays the same from one call to the next; a
// stored one within the size bound is given as it stands; a paired secret is given exactly as
// stored, none when absent or unreadable; a genuine secret stored afterwards is read back, by
// this instance and by a new one on the same folder.
#include "QVFuzzSupport.h"

#include <CorvexKit/QVAccessControl.h>

#include <Platform/Security/SecretStore.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// A deterministic "secure" source: the fuzz run must repeat.
bool countingRandom(void* out, size_t n) {
    static uint8_t next = 0;
    for (size_t i = 0; i < n; ++i) static_cast<uint8_t*>(out)[i] = next++;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Platform::Security::SecretStore;
    const auto parts = QVFuzzParts(data, size, 2);
    // Storing syncs the file and its folder to disk: the inputs that make the access control
    // store (no usable Mac secret) and the check of a genuine secret run for the first inputs
    // (the seeds) and then every 256th.
    static uint64_t inputs = 0;
    ++inputs;
    const bool storing = inputs <= 16 || inputs % 256 == 0;
    if (!storing && (parts[0].empty() || parts[0].size() > SecretStore::maxSecretLength)) return 0;
    const auto folder = QVFuzzScratch::folder() / "Secrets";
    QVFuzzScratch::write(folder / QVSecretKey, parts[0]);
    std::error_code ec;
    if (parts.size() > 1) QVFuzzScratch::write(folder / QVPairedDeviceSecretKey, parts[1]);
    else std::filesystem::remove(folder / QVPairedDeviceSecretKey, ec);

    auto store = std::make_shared<SecretStore>(folder);
    QVAccessControl access(store, nullptr, countingRandom);
    const auto secret = access.secret();
    if (!secret || secret->empty()) std::abort();
    if (!parts[0].empty() && parts[0].size() <= SecretStore::maxSecretLength && *secret != parts[0]) std::abort();
    if (access.secret() != secret) std::abort();

    const auto paired = access.remoteHostSecret();
    if (parts.size() < 2) {
        if (paired) std::abort();
    } else if (parts[1].size() <= SecretStore::maxSecretLength) {
        if (!paired || *paired != parts[1]) std::abort();
    } else if (paired) {
        std::abort();
    }

    if (!storing) return 0;
    const std::string genuine = "123-456-789-12";
    access.setRemoteHostSecret(genuine);
    if (access.remoteHostSecret() != genuine) std::abort();
    QVAccessControl again(std::make_shared<SecretStore>(folder), nullptr, countingRandom);
    if (again.remoteHostSecret() != genuine || again.secret() != secret) std::abort();
    return 0;
}
