#pragma once
// Thrown by every write to a read-only property; the property is left unchanged.
#include <stdexcept>
#include <string>

class QVRuntimePropertyReadOnlyException : public std::runtime_error {
public:
    // what() is the reason, "QVRuntimeProperty <description> is readonly".
    explicit QVRuntimePropertyReadOnlyException(const std::string& reason) : std::runtime_error(reason) {}
    static constexpr const char* name = "QVRuntimePropertyReadOnlyException";
};
