#include "NSDictionary+Analytics.h"

#include <CorvexFoundation/QVFormat.h>

#include <string>

namespace {

// "%@" of a value: strings as they are, everything else in its old-style text form.
std::string objectDescription(const Platform::Plist::Value& value) {
    if (const auto* text = value.string()) return *text;
    return value.description();
}

}  // namespace

std::optional<Platform::Plist::Dictionary> dictionaryByDiffingWith(const Platform::Plist::Dictionary& dict1,
                                                                   const Platform::Plist::Dictionary& dict2) {
    Platform::Plist::Dictionary diff;
    for (const auto& [key, value1] : dict1) {
        const auto other = dict2.find(key);
        if (other == dict2.end()) continue;
        const auto& value2 = other->second;
        if (value1.isDictionary() && value2.isDictionary()) {
            if (auto nested = dictionaryByDiffingWith(*value1.dictionary(), *value2.dictionary()))
                diff.emplace(key, std::move(*nested));
        } else if (!(value1 == value2)) {
            diff.emplace(key, QVStringWithFormat("dict1: %@ != dict2: %@", objectDescription(value1),
                                                 objectDescription(value2)));
        }
    }
    if (diff.empty()) return std::nullopt;
    return diff;
}

Platform::Plist::Dictionary attributesWithAnd(const std::optional<Platform::Plist::Dictionary>& dictOne,
                                              const std::optional<Platform::Plist::Dictionary>& dictTwo) {
    Platform::Plist::Dictionary merged;
    if (dictOne) merged = *dictOne;
    if (dictTwo)
        for (const auto& [key, value] : *dictTwo) merged.insert_or_assign(key, value);
    return merged;
}
