#pragma once
// Makes the shipped rendering configuration the one the process loads: the main bundle is pointed
// at a private bundle holding the resource while the configuration map loads (once per process).
#include <Event/QVRenderingConfig.h>

#include <Platform/Base/Bundle.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace event_test {

inline std::string shippedRenderingConfigPath() { return QV_RENDERING_CONFIG_RESOURCE; }

inline void loadShippedRenderingConfig() {
    static const bool loaded = [] {
        const auto bundle =
            std::filesystem::temp_directory_path() / ("rendering-config-" + std::to_string(::getpid()) + ".bundle");
        std::filesystem::create_directories(bundle / "Resources");
        std::ofstream(bundle / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>test.rendering</string></dict></plist>\n";
        std::filesystem::copy_file(shippedRenderingConfigPath(), bundle / "Resources/QVRenderingConfigDefaults.plist",
                                   std::filesystem::copy_options::overwrite_existing);
        Platform::Bundle::setMainBundlePathForTesting(bundle);
        QVRenderingConfig::allAppsConfig();
        Platform::Bundle::setMainBundlePathForTesting({});
        std::filesystem::remove_all(bundle);
        return true;
    }();
    (void)loaded;
}

}  // namespace event_test
