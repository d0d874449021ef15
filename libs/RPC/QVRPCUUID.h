#pragma once
// Call identifiers: random (version 4) UUIDs in their canonical 36-character upper-case form.
#include <optional>
#include <string>

// A new UUID from the secure random source; nullopt when the source fails.
std::optional<std::string> QVRPCNewUUIDString();
