#include "XRResources.h"

#include <Platform/Base/Bundle.h>

namespace {

// Resources of the tree are a few kilobytes; anything far larger is not one of ours.
constexpr Platform::Plist::ReadLimits kResourceLimits{4u << 20, 32, 200'000};

}  // namespace

QVPlistValue XRReadResourcePlist(std::string_view name, Platform::Plist::Type type, std::string* error) {
    const auto path = Platform::Bundle::main().pathForResource(name, "plist");
    if (!path) {
        if (error) *error = "no such resource";
        return std::nullopt;
    }
    auto value = Platform::Plist::readFile(*path, error, kResourceLimits);
    if (!value) return std::nullopt;
    if (value->type() != type) {
        if (error) *error = "unexpected type";
        return std::nullopt;
    }
    return value;
}
