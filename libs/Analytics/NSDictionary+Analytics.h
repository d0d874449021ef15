#pragma once
// Differences between two property-list dictionaries, as analytics reports them. Pure; any thread.
#include <Platform/PropertyList/PlistValue.h>

#include <optional>

// For each key present in both dictionaries: when both values are dictionaries, their own
// difference (if any) under the key; otherwise, when the values differ, the text
// "dict1: %@ != dict2: %@" (value 1, value 2). A key on one side only is no difference.
// nullopt when nothing differs.
std::optional<Platform::Plist::Dictionary> dictionaryByDiffingWith(const Platform::Plist::Dictionary& dict1,
                                                                   const Platform::Plist::Dictionary& dict2);

// A new dictionary with the entries of dictOne, then those of dictTwo (dictTwo wins on equal
// keys); an absent argument adds nothing.
Platform::Plist::Dictionary attributesWithAnd(const std::optional<Platform::Plist::Dictionary>& dictOne,
                                              const std::optional<Platform::Plist::Dictionary>& dictTwo);
