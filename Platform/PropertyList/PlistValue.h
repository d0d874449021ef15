#pragma once
// Property-list values and their binary ("bplist00"), XML and old-style text forms.
// A Value is a plain value type: copyable, not thread-safe for concurrent mutation, safe to
// read from several threads. Readers take untrusted input: they refuse malformed, truncated,
// cyclic, too deep or too large input with an error text and never crash.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace Platform::Plist {

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;
using Data = std::vector<uint8_t>;

// UID: an object reference of a keyed archive (binary marker 0x80; in XML a dictionary holding
// one integer under "CF$UID").
enum class Type { Boolean, Integer, Real, String, Data, Date, Array, Dictionary, UID };

class Value {
public:
    // An empty dictionary.
    Value();
    Value(bool v);
    // Every integer type: signed types are kept signed, unsigned types unsigned.
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
    Value(T v) {
        if constexpr (std::is_signed_v<T>) setInteger(int64_t(v), false);
        else setInteger(int64_t(uint64_t(v)), true);
    }
    Value(double v);
    Value(float v);
    Value(std::string v);
    Value(std::string_view v);
    Value(const char* v);
    Value(Plist::Data v);
    Value(Plist::Array v);
    Value(Plist::Dictionary v);
    static Value date(double secondsSince2001);
    static Value uid(uint64_t value);

    Type type() const;
    bool isBoolean() const { return type() == Type::Boolean; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }
    bool isUID() const { return type() == Type::UID; }
    // Whether an Integer holds an unsigned 64-bit value (signedness is kept through writing).
    bool isUnsignedInteger() const;
    // Whether a Real holds single precision (kept through the binary form).
    bool isSinglePrecision() const;

    // Numbers (and Booleans) convert as a number object does: Booleans give 0/1, reals are
    // truncated toward zero; nullopt when the value is not a number or does not fit.
    std::optional<bool> boolValue() const;
    std::optional<int64_t> int64Value() const;
    std::optional<uint64_t> uint64Value() const;
    std::optional<double> doubleValue() const;
    // Seconds since 2001-01-01 UTC of a Date.
    std::optional<double> dateValue() const;
    // The reference of a UID (a UID is not a number: the number accessors give nullopt).
    std::optional<uint64_t> uidValue() const;

    const std::string* string() const;
    const Plist::Data* data() const;
    const Plist::Array* array() const;
    const Plist::Dictionary* dictionary() const;
    Plist::Array* array();
    Plist::Dictionary* dictionary();
    // Dictionary lookup; nullptr when absent or not a dictionary.
    const Value* find(std::string_view key) const;

    // Old-style text: { key = value; }, ( a, b ), quoted strings, <hex data>.
    std::string description() const;

    // Numbers compare numerically across Integer and Real (1 == 1.0, -1 != UINT64_MAX);
    // a Boolean equals only a Boolean; a Date only a Date.
    bool operator==(const Value& other) const;

private:
    struct Integer {
        int64_t bits = 0;
        bool isUnsigned = false;
    };
    struct Real {
        double value = 0;
        bool single = false;
    };
    struct DateTime {
        double seconds = 0;
    };
    struct UIDRef {
        uint64_t value = 0;
    };
    void setInteger(int64_t bits, bool isUnsigned);

    std::variant<bool, Integer, Real, std::string, Plist::Data, DateTime, Plist::Array, Plist::Dictionary, UIDRef> v_;
};

struct ReadLimits {
    size_t maxBytes = 64u << 20;      // input size, and the total of string/data bytes produced
    size_t maxDepth = 128;            // container nesting
    size_t maxObjects = 1'000'000;    // values produced (shared binary references count each time)
};

std::optional<Value> readBinary(std::span<const uint8_t> bytes, std::string* error = nullptr,
                                const ReadLimits& limits = {});
std::optional<std::vector<uint8_t>> writeBinary(const Value& value, std::string* error = nullptr);

// XML dates keep whole seconds (fractions are dropped on writing, accepted on reading). The
// reader skips a leading UTF-8 byte-order mark and turns CR and CR LF in text into LF. The
// writer refuses strings holding a control character other than tab, line feed and carriage
// return (XML 1.0 cannot carry them in any form); the binary form takes them.
std::optional<Value> readXML(std::string_view text, std::string* error = nullptr, const ReadLimits& limits = {});
std::optional<std::string> writeXML(const Value& value, std::string* error = nullptr);

// Old-style text (strings, arrays, dictionaries and data only).
std::optional<Value> readOldStyle(std::string_view text, std::string* error = nullptr,
                                  const ReadLimits& limits = {});

// A strings file ("key" = "value"; pairs without braces, or any property-list form holding a
// dictionary) in UTF-8 or, with its byte-order mark, UTF-16 of either byte order.
std::optional<Dictionary> readStrings(std::span<const uint8_t> bytes, std::string* error = nullptr,
                                      const ReadLimits& limits = {});

// Binary when the bytes start with "bplist", otherwise XML.
std::optional<Value> read(std::span<const uint8_t> bytes, std::string* error = nullptr,
                          const ReadLimits& limits = {});

// The whole file in either form; files larger than limits.maxBytes are refused unread.
std::optional<Value> readFile(const std::filesystem::path& path, std::string* error = nullptr,
                              const ReadLimits& limits = {});
// The file's bytes, refused (nullopt with an error) when missing or larger than maxBytes.
std::optional<std::vector<uint8_t>> readFileBytes(const std::filesystem::path& path, size_t maxBytes,
                                                  std::string* error = nullptr);

}  // namespace Platform::Plist
