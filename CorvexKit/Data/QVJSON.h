#pragma once
// JSON text for property-list values (dictionary keys are strings; data and dates, non-finite
// reals and JSON null have no counterpart and fail). Any thread.
#include <Platform/PropertyList/PlistValue.h>

#include <optional>
#include <span>
#include <string>

// Compact JSON text of a value; nullopt with a reason when it has no JSON form.
std::optional<std::string> QVJSONTextFromValue(const Platform::Plist::Value& value, std::string* error = nullptr);
// Value of a JSON text; nullopt on any parse failure, a null, or nesting deeper than 128.
std::optional<Platform::Plist::Value> QVValueFromJSONText(std::span<const uint8_t> text);
