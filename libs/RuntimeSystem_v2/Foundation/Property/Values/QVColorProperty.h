#pragma once
// A colour as six hexadecimal digits ("RRGGBB", either case), stored as a string property. The
// two getters parse it into components in 0…1 and keep the last parse in a cache of their own
// (locked, so any thread may call them).
#include <RuntimeSystem_v2/QVStringProperty.h>

#include <array>
#include <mutex>

class QVColorProperty : public QVStringProperty {
public:
    using QVStringProperty::QVStringProperty;

    static std::shared_ptr<QVColorProperty> initWithIdentifierTruthStorageDefaultValue(
        std::string identifier, QVRuntimePropertyTruth truth, QVRuntimePropertyStorage storage,
        const std::optional<std::string>& defaultValue);

    // The colour's components; false (outputs untouched, "failed to get color components"
    // logged) when the value is not six hexadecimal digits. Null outputs are skipped.
    bool getRedGreenBlue(float* red, float* green, float* blue) const;
    // The darkened state: each component × 0.6, or 1 − 0.6 each for pure black.
    bool darkenStateGetRedGreenBlue(float* red, float* green, float* blue) const;

private:
    struct Cache {
        std::optional<std::string> identifier;
        std::array<float, 3> components{};
    };
    bool components(Cache& cache, bool darken, float* red, float* green, float* blue) const;

    mutable std::mutex cacheLock_;
    mutable Cache regularCache_;
    mutable Cache darkenCache_;
};
