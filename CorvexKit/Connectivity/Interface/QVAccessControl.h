#pragma once
// The pairing secrets: the Mac's own secret (a tablet that presents it is trusted without
// asking) and, in the client role, the secret a server handed over at pairing. Both live in the
// secret store under QVSecretKey and QVPairedDeviceSecretKey; a value an older installation left
// in the user defaults under the same key is moved into the store once.
//
// One shared instance; every member may be called from any thread (bootstrap threads and the
// main thread), serialised by one lock, so two sessions starting together get the same secret.
// Secrets are never logged or put in a description. When the store cannot keep a secret it is
// kept in memory for the life of the process (and a legacy value stays in the defaults), so the
// answer stays stable and nothing is lost.
#include <CorvexKit/QVLogThrottle.h>

#include <Platform/Base/UserDefaults.h>
#include <Platform/Security/SecretStore.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

extern const char QVSecretKey[];
extern const char QVPairedDeviceSecretKey[];

class QVAccessControl {
public:
    // Fills all n bytes from a cryptographically secure source; false when it cannot.
    using RandomBytes = std::function<bool(void* out, size_t n)>;

    // The store in defaultSecretsFolder(), the standard user defaults, the system's secure
    // random source.
    static QVAccessControl& sharedAccessControl();
    // "<user's config folder>/Quillon/Secrets"; empty when the process has no home folder.
    static std::filesystem::path defaultSecretsFolder();

    // store may be null (secrets then live in memory only); defaults may be null (no legacy values).
    QVAccessControl(std::shared_ptr<Platform::Security::SecretStore> store, Platform::UserDefaults* defaults,
                    RandomBytes random);
    QVAccessControl(const QVAccessControl&) = delete;
    QVAccessControl& operator=(const QVAccessControl&) = delete;

    // The Mac's secret: the stored one, else a legacy one (moved into the store), else a fresh one
    // (stored at once). nullopt only when there is none and the random source fails: nothing may
    // then be trusted.
    std::optional<std::string> secret();
    // Forgets the Mac's secret (store and legacy copy) and makes a new one at once.
    void resetSecret();
    // The secret a server handed over, from the store or moved there from the defaults.
    std::optional<std::string> remoteHostSecret();
    // Stores it, replacing any earlier one; nullopt removes it.
    void setRemoteHostSecret(std::optional<std::string> secret);

    // "%ld-%ld-%ld-%ld" of four independent uniform draws from 0 to 999 (two random bytes per
    // draw, values from 64,000 up drawn again, so no number is favoured); nullopt when random fails.
    static std::optional<std::string> freshSecret(const RandomBytes& random);

private:
    std::optional<std::string> secretLocked();
    std::optional<std::string> storedSecretLocked(const char* key);
    void storeSecretLocked(const char* key, const std::string& secret);
    void removeSecretLocked(const char* key);

    std::mutex lock_;
    const std::shared_ptr<Platform::Security::SecretStore> store_;
    Platform::UserDefaults* const defaults_;
    const RandomBytes random_;
    // Secrets the store could not keep, by key.
    std::map<std::string, std::string, std::less<>> unsaved_;
    // Sessions ask for the secret per peer: a failing store must not flood the log.
    QVLogThrottle storeLog_;
};
