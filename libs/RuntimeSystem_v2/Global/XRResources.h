#pragma once
// The tree's default resources: property-list files in the main bundle's resource folder.
#include <RuntimeSystem_v2/QVRuntimePlist.h>

#include <string>
#include <string_view>

// The file "<name>.plist" read as a property list of the given type; none when it is missing,
// unreadable, too large or of another type (error, when given, says which).
QVPlistValue XRReadResourcePlist(std::string_view name, Platform::Plist::Type type, std::string* error = nullptr);
