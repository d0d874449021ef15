#pragma once
// The selection frame's resize cursors, each built once from the bundle image "cursor_<name>"
// and the hot spot in "cursor_<name>.plist" ("hotx", "hoty"; absent values count as 0, and the
// hot spot is clamped into the image). A missing image gives the arrow, logged once. Main thread.
#include <Platform/Kit/View.h>

#include <memory>
#include <string>

std::shared_ptr<Platform::Kit::Cursor> resizeEastWestCursor();
std::shared_ptr<Platform::Kit::Cursor> resizeNorthSouthCursor();
std::shared_ptr<Platform::Kit::Cursor> resizeNorthEastSouthWestCursor();
std::shared_ptr<Platform::Kit::Cursor> resizeNorthWestSouthEastCursor();
std::shared_ptr<Platform::Kit::Cursor> customCursorWithName(const std::string& name);
