#include "QVScreenManagerUIResources.h"

#include <Platform/Base/Bundle.h>

#include <map>

QImage QVImageNamed(const std::string& name) {
    // Images are read once: the knobs, lights and borders ask again at every show.
    static std::map<std::string, QImage> cache;
    if (auto it = cache.find(name); it != cache.end()) return it->second;
    QImage image;
    if (const auto path = Platform::Bundle::main().pathForResource(name, "png"))
        image.load(QString::fromStdString(path->string()), "PNG");
    cache.emplace(name, image);
    return image;
}
