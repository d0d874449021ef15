#include <RuntimeSystem_v2/QVColorProperty.h>

#include <CorvexFoundation/QVLog.h>
#include <CorvexFoundation/QVStringUtils.h>

namespace {

std::optional<std::array<float, 3>> parseColor(const std::string& text) {
    const auto rgb = CorvexFoundation::rgbFromHexString(text);
    if (!rgb) return std::nullopt;
    std::array<float, 3> components{};
    for (std::size_t i = 0; i < 3; ++i) components[i] = float((*rgb)[i]) / 255.0f;
    return components;
}

}  // namespace

std::shared_ptr<QVColorProperty> QVColorProperty::initWithIdentifierTruthStorageDefaultValue(
    std::string identifier, QVRuntimePropertyTruth truth, QVRuntimePropertyStorage storage,
    const std::optional<std::string>& defaultValue) {
    auto property = initWithIdentifierTruthStorage<QVColorProperty>(std::move(identifier), truth, storage);
    property->initializeWithDefaultPlistValue(property->plistFromNative(defaultValue));
    return property;
}

bool QVColorProperty::components(Cache& cache, bool darken, float* red, float* green, float* blue) const {
    const auto current = value();
    std::array<float, 3> result{};
    {
        std::lock_guard<std::mutex> guard(cacheLock_);
        if (!current || cache.identifier != current) {
            const auto parsed = current ? parseColor(*current) : std::nullopt;
            if (!parsed) {
                QVLogError("failed to get color components");
                return false;
            }
            cache.components = *parsed;
            if (darken) {
                const bool black = (*parsed)[0] == 0 && (*parsed)[1] == 0 && (*parsed)[2] == 0;
                for (auto& c : cache.components) c = black ? 1.0f - 0.6f : c * 0.6f;
            }
            cache.identifier = current;
        }
        result = cache.components;
    }
    if (red) *red = result[0];
    if (green) *green = result[1];
    if (blue) *blue = result[2];
    return true;
}

bool QVColorProperty::getRedGreenBlue(float* red, float* green, float* blue) const {
    return components(regularCache_, false, red, green, blue);
}

bool QVColorProperty::darkenStateGetRedGreenBlue(float* red, float* green, float* blue) const {
    return components(darkenCache_, true, red, green, blue);
}
