#pragma once
// Objects stored as property lists in the preferences: plist() gives the stored form, loadPlist()
// sets the object from one and says whether every field loaded.
#include <CorvexKit/QVLogThrottle.h>

#include <Platform/PropertyList/PlistValue.h>

#include <cstdint>
#include <limits>
#include <optional>

class QVPlistable {
public:
    virtual ~QVPlistable() = default;
    // Nothing when the object has no stored form.
    virtual std::optional<Platform::Plist::Value> plist() const = 0;
    virtual bool loadPlist(const std::optional<Platform::Plist::Value>& plist) = 0;
};

// An integer field of a stored form as a signed value; none for another kind or an unsigned value
// beyond the signed range.
inline std::optional<int64_t> QVPlistableInteger(const Platform::Plist::Value* value) {
    if (!value || !value->isInteger()) return std::nullopt;
    if (value->isUnsignedInteger()) {
        auto u = value->uint64Value();
        if (!u || *u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return int64_t(*u);
    }
    return value->int64Value();
}

// Whether n fits 32 bits read either as signed or as unsigned flags.
inline bool QVPlistableFitsFlags(int64_t n) {
    return n >= std::numeric_limits<int32_t>::min() && n <= int64_t(std::numeric_limits<uint32_t>::max());
}

// The throttle of load failures: stored values come from the peer and are loaded on every read.
inline QVLogThrottle& QVPlistableLoadLog() {
    static QVLogThrottle* log = new QVLogThrottle();
    return *log;
}
