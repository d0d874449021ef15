#include "QVAccessControl.h"

#include <CorvexFoundation/QVFormat.h>

#include <Platform/Base/Folders.h>
#include <Platform/Security/Random.h>

#include <cstdint>

const char QVSecretKey[] = "QVSecretKey";
const char QVPairedDeviceSecretKey[] = "QVPairedDeviceSecretKey";

QVAccessControl& QVAccessControl::sharedAccessControl() {
    // Never destroyed: bootstrap threads may still ask while the process exits.
    static QVAccessControl* const accessControl = [] {
        const auto folder = defaultSecretsFolder();
        return new QVAccessControl(folder.empty() ? nullptr : std::make_shared<Platform::Security::SecretStore>(folder),
                                   &Platform::UserDefaults::standard(), Platform::Security::randomBytes);
    }();
    return *accessControl;
}

std::filesystem::path QVAccessControl::defaultSecretsFolder() {
    const auto config = Platform::userLibraryPath(Platform::LibraryFolder::Preferences);
    return config.empty() ? config : config / "Quillon" / "Secrets";
}

QVAccessControl::QVAccessControl(std::shared_ptr<Platform::Security::SecretStore> store,
                                 Platform::UserDefaults* defaults, RandomBytes random)
    : store_(std::move(store)), defaults_(defaults), random_(std::move(random)) {}

std::optional<std::string> QVAccessControl::freshSecret(const RandomBytes& random) {
    // 64,000 is the largest multiple of 1,000 within 16 bits: below it every remainder is
    // equally likely. A source that keeps answering from above is treated as failing.
    constexpr uint16_t limit = 64000;
    constexpr int maxDraws = 64;
    long numbers[4];
    for (long& number : numbers) {
        int draws = 0;
        for (;;) {
            uint8_t bytes[2];
            if (!random || !random(bytes, sizeof bytes) || ++draws > maxDraws) return std::nullopt;
            const uint16_t value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
            if (value < limit) {
                number = value % 1000;
                break;
            }
        }
    }
    return QVStringWithFormat("%ld-%ld-%ld-%ld", numbers[0], numbers[1], numbers[2], numbers[3]);
}

std::optional<std::string> QVAccessControl::secret() {
    std::lock_guard<std::mutex> guard(lock_);
    return secretLocked();
}

std::optional<std::string> QVAccessControl::secretLocked() {
    // An empty secret would trust a peer that presents none: it counts as no secret.
    if (auto stored = storedSecretLocked(QVSecretKey); stored && !stored->empty()) return stored;
    auto fresh = freshSecret(random_);
    if (!fresh) {
        storeLog_.logError("Cannot draw a pairing secret: the secure random source failed");
        return std::nullopt;
    }
    // Another process of this user may draw one at the same moment: the first stored wins.
    if (store_) {
        QVError error;
        if (store_->addSecretForName(*fresh, QVSecretKey, &error)) {
            unsaved_.erase(QVSecretKey);
            return fresh;
        }
        if (error.code == Platform::Security::SecretStore::existsError) {
            if (auto stored = storedSecretLocked(QVSecretKey); stored && !stored->empty()) return stored;
        }
    }
    storeSecretLocked(QVSecretKey, *fresh);
    return fresh;
}

void QVAccessControl::resetSecret() {
    std::lock_guard<std::mutex> guard(lock_);
    removeSecretLocked(QVSecretKey);
    if (defaults_ && defaults_->objectForKey(QVSecretKey)) {
        defaults_->removeObjectForKey(QVSecretKey);
        defaults_->synchronize();
    }
    secretLocked();
}

std::optional<std::string> QVAccessControl::remoteHostSecret() {
    std::lock_guard<std::mutex> guard(lock_);
    return storedSecretLocked(QVPairedDeviceSecretKey);
}

void QVAccessControl::setRemoteHostSecret(std::optional<std::string> secret) {
    std::lock_guard<std::mutex> guard(lock_);
    if (secret) storeSecretLocked(QVPairedDeviceSecretKey, *secret);
    else removeSecretLocked(QVPairedDeviceSecretKey);
}

std::optional<std::string> QVAccessControl::storedSecretLocked(const char* key) {
    if (store_) {
        QVError error;
        if (auto stored = store_->secretForName(key, &error)) return stored;
        if (!error.domain.empty()) storeLog_.logError("Secret store: cannot read %s: %@", key, error.description);
    }
    if (auto it = unsaved_.find(key); it != unsaved_.end()) return it->second;
    if (!defaults_) return std::nullopt;
    // A value an older version left in the clear: moved into the store once. It stays in the
    // defaults when the store cannot take it, so it is never lost.
    auto legacy = defaults_->objectForKey(key);
    const std::string* text = legacy ? legacy->string() : nullptr;
    if (!text) return std::nullopt;
    std::string value = *text;
    QVError error;
    if (store_ && store_->setSecretForName(value, key, &error)) {
        defaults_->removeObjectForKey(key);
        defaults_->synchronize();
    } else {
        storeLog_.logError("Secret store: cannot take over %s: %@", key, store_ ? error.description : "no store");
    }
    return value;
}

void QVAccessControl::storeSecretLocked(const char* key, const std::string& secret) {
    QVError error;
    if (store_ && store_->setSecretForName(secret, key, &error)) {
        unsaved_.erase(key);
        return;
    }
    storeLog_.logError("Secret store: cannot keep %s: %@", key, store_ ? error.description : "no store");
    unsaved_.insert_or_assign(key, secret);
}

void QVAccessControl::removeSecretLocked(const char* key) {
    unsaved_.erase(key);
    QVError error;
    if (store_ && !store_->removeSecretForName(key, &error))
        storeLog_.logError("Secret store: cannot remove %s: %@", key, error.description);
}
