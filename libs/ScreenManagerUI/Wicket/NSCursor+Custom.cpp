#include "NSCursor+Custom.h"

#include "QVScreenManagerUIResources.h"

#include <CorvexFoundation/QVLog.h>
#include <Platform/Base/Bundle.h>
#include <Platform/PropertyList/PlistValue.h>

std::shared_ptr<Platform::Kit::Cursor> customCursorWithName(const std::string& name) {
    const std::string base = "cursor_" + name;
    const QImage image = QVImageNamed(base);
    if (image.isNull()) QVLogError("cursor image %s is missing", base);
    Platform::Point hot;
    if (const auto path = Platform::Bundle::main().pathForResource(base, "plist")) {
        if (const auto plist = Platform::Plist::readFile(*path)) {
            if (const auto* x = plist->find("hotx")) hot.x = x->doubleValue().value_or(0);
            if (const auto* y = plist->find("hoty")) hot.y = y->doubleValue().value_or(0);
        }
    }
    return Platform::Kit::Cursor::cursorWithImage(image, hot);
}

std::shared_ptr<Platform::Kit::Cursor> resizeEastWestCursor() {
    static const auto cursor = customCursorWithName("resizeeastwest");
    return cursor;
}
std::shared_ptr<Platform::Kit::Cursor> resizeNorthSouthCursor() {
    static const auto cursor = customCursorWithName("resizenorthsouth");
    return cursor;
}
std::shared_ptr<Platform::Kit::Cursor> resizeNorthEastSouthWestCursor() {
    static const auto cursor = customCursorWithName("resizenortheastsouthwest");
    return cursor;
}
std::shared_ptr<Platform::Kit::Cursor> resizeNorthWestSouthEastCursor() {
    static const auto cursor = customCursorWithName("resizenorthwestsoutheast");
    return cursor;
}
