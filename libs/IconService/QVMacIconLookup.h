#pragma once
// The workspace's file icons (Platform::Workspace::pngIconForFile): a .desktop file's
// application icon, a folder's or document's content-type icon, the generic icon for anything
// else, drawn centred on a transparent square. Main thread, under the program's Qt application.
#include <IconService/QVIconLookupProtocol.h>

#include <CorvexKit/QVLogThrottle.h>

class QVMacIconLookup final : public QVIconLookupProtocol {
public:
    // Logs "Failed to save icon as PNG image: %@" (throttled; the peer names the path) when
    // nothing could be drawn.
    std::optional<std::vector<uint8_t>> pngIconDataForPathWithPixelSize(const std::string& path, double width,
                                                                        double height) override;

private:
    QVLogThrottle log_;
};
