#include "QVJSON.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace {

constexpr int kMaxDepth = 128;

using Json = nlohmann::json;
namespace Plist = Platform::Plist;

bool toJson(const Plist::Value& value, Json& out, int depth, std::string* error) {
    if (depth > kMaxDepth) {
        if (error) *error = "nesting too deep";
        return false;
    }
    switch (value.type()) {
    case Plist::Type::Boolean: out = *value.boolValue(); return true;
    case Plist::Type::Integer:
        if (value.isUnsignedInteger()) out = *value.uint64Value();
        else out = *value.int64Value();
        return true;
    case Plist::Type::Real: {
        const double d = *value.doubleValue();
        if (!std::isfinite(d)) {
            if (error) *error = "Invalid number value (NaN or infinity) in JSON write";
            return false;
        }
        out = d;
        return true;
    }
    case Plist::Type::String: out = *value.string(); return true;
    case Plist::Type::Data:
    case Plist::Type::Date:
    case Plist::Type::UID:
        if (error) *error = "Invalid type in JSON write";
        return false;
    case Plist::Type::Array:
        out = Json::array();
        for (const auto& item : *value.array()) {
            Json element;
            if (!toJson(item, element, depth + 1, error)) return false;
            out.push_back(std::move(element));
        }
        return true;
    case Plist::Type::Dictionary:
        out = Json::object();
        for (const auto& [key, item] : *value.dictionary()) {
            Json element;
            if (!toJson(item, element, depth + 1, error)) return false;
            out[key] = std::move(element);
        }
        return true;
    }
    return false;
}

std::optional<Plist::Value> fromJson(const Json& json, int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    switch (json.type()) {
    case Json::value_t::boolean: return Plist::Value(json.get<bool>());
    case Json::value_t::number_integer: return Plist::Value(json.get<int64_t>());
    case Json::value_t::number_unsigned: return Plist::Value(json.get<uint64_t>());
    case Json::value_t::number_float: return Plist::Value(json.get<double>());
    case Json::value_t::string: return Plist::Value(json.get<std::string>());
    case Json::value_t::array: {
        Plist::Array array;
        for (const auto& item : json) {
            auto value = fromJson(item, depth + 1);
            if (!value) return std::nullopt;
            array.push_back(std::move(*value));
        }
        return Plist::Value(std::move(array));
    }
    case Json::value_t::object: {
        Plist::Dictionary dictionary;
        for (const auto& [key, item] : json.items()) {
            auto value = fromJson(item, depth + 1);
            if (!value) return std::nullopt;
            dictionary.emplace(key, std::move(*value));
        }
        return Plist::Value(std::move(dictionary));
    }
    default: return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> QVJSONTextFromValue(const Plist::Value& value, std::string* error) {
    Json json;
    if (!toJson(value, json, 0, error)) return std::nullopt;
    try {
        return json.dump();
    } catch (const std::exception& e) {  // invalid UTF-8 in a string
        if (error) *error = e.what();
        return std::nullopt;
    }
}

std::optional<Plist::Value> QVValueFromJSONText(std::span<const uint8_t> text) {
    // Reject deep nesting before the parser builds (and later destroys) it recursively.
    int depth = 0;
    bool inString = false, escaped = false;
    for (uint8_t c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return std::nullopt;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    Json json = Json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    return fromJson(json, 0);
}
