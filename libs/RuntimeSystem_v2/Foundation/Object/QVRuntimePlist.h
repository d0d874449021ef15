#pragma once
// Property-list objects as the runtime tree sees them: a value or nothing (nil), one equality
// throughout (Plist::Value ==: numbers numerically, 1 == 1.0, NaN equals NaN), and the classes a
// property checks its values against. Stateless helpers, callable from any thread.
#include <Platform/PropertyList/PlistValue.h>

#include <optional>
#include <string>

// A property-list object or nil.
using QVPlistValue = std::optional<Platform::Plist::Value>;

// The classes of property-list objects: a number covers Booleans, integers and reals.
enum class QVPlistClass { Number, String, Date, Data, Array, Dictionary };

// Whether the value is of the class.
bool QVPlistIsKindOfClass(const Platform::Plist::Value& value, QVPlistClass plistClass);
// "NSNumber", "NSString", "NSDate", "NSData", "NSArray", "NSDictionary".
const char* QVPlistClassName(QVPlistClass plistClass);
// The class name of a value ("NSNumber" for Booleans and numbers, "UID" for a keyed-archive
// reference), "nil" for nothing.
std::string QVPlistValueClassName(const QVPlistValue& value);
// An empty data object: the nil and default placeholders.
Platform::Plist::Value QVEmptyDataPlaceholder();
// Whether the object is a data object with no bytes.
bool QVIsEmptyDataPlaceholder(const QVPlistValue& value);
bool QVIsEmptyDataPlaceholder(const Platform::Plist::Value& value);
