#include <IconService/QVMacIconLookup.h>

#include <CorvexKit/QVPeerLogText.h>
#include <Platform/Workspace/FileIcon.h>

#include <cmath>

std::optional<std::vector<uint8_t>> QVMacIconLookup::pngIconDataForPathWithPixelSize(const std::string& path,
                                                                                     double width, double height) {
    // Truncated like the bitmap's integer size; NaN and out-of-range sizes draw nothing.
    if (!(width >= 1 && width <= 4096 && height >= 1 && height <= 4096)) return std::nullopt;
    auto png = Platform::Workspace::pngIconForFile(path, int(width), int(height));
    if (!png) log_.logError("Failed to save icon as PNG image: %@", QVPeerLogText(path));
    return png;
}
