// Bytes as a rendering-configuration resource: read as a property list, validated into the map of
// entries, each entry parsed, described (short and verbose) and parsed back. Checked: a
// description parses back to the configuration, its pinch modifier aside.
#include <Event/QVRenderingConfig.h>

#include <Platform/PropertyList/PlistValue.h>

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Platform::Plist::ReadLimits limits;
    limits.maxBytes = 1 << 20;
    limits.maxDepth = 32;
    limits.maxObjects = 100000;
    const auto root = Platform::Plist::read(std::span<const uint8_t>(data, size), nullptr, limits);
    const auto apps = QVRenderingConfig::appsConfigFromPropertyList(root, std::string("fuzz.plist"));
    for (const auto& [id, entry] : apps) {
        QVRenderingConfig config(entry);
        config.pinchConfig().setLegacyModifierKey(QVModifierKeyAlt);
        for (const bool verbose : {false, true}) {
            const QVRenderingConfig back(config.humanConfigDictionaryVerbose(verbose));
            if (!(back == config)) std::abort();
        }
        (void)config.description();
    }
    return 0;
}
