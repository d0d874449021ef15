#pragma once
// Values read and written through named keys (key-value coding): a boxed value holds nothing or
// one of Boolean, integer, real, string, date, point, size and rectangle. Accessors convert
// between the number kinds the way a number object does and never reach undefined behaviour: a
// real that does not fit an integer, or NaN, gives nullopt. Plain value type, thread-compatible.
#include <Platform/Base/Geometry.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace Platform {

// A point in time as seconds since 2001-01-01 00:00:00 UTC (the property-list date form).
struct Date {
    double secondsSince2001 = 0;
    friend bool operator==(const Date&, const Date&) = default;
};

class BoxedValue {
public:
    enum class Type { Nil, Boolean, Integer, Real, String, Date, Point, Size, Rect };

    BoxedValue() = default;
    BoxedValue(bool v) : v_(v) {}
    BoxedValue(int v) : v_(int64_t(v)) {}
    BoxedValue(long v) : v_(int64_t(v)) {}
    BoxedValue(long long v) : v_(int64_t(v)) {}
    BoxedValue(double v) : v_(v) {}
    BoxedValue(float v) : v_(double(v)) {}
    BoxedValue(std::string v) : v_(std::move(v)) {}
    BoxedValue(const char* v) : v_(std::string(v ? v : "")) {}
    BoxedValue(Platform::Date v) : v_(v) {}
    BoxedValue(Point v) : v_(v) {}
    BoxedValue(Size v) : v_(v) {}
    BoxedValue(Rect v) : v_(v) {}
    // Nothing for nullopt.
    template <class T>
    BoxedValue(const std::optional<T>& v) {
        if (v) *this = BoxedValue(*v);
    }

    Type type() const { return Type(v_.index()); }
    bool isNil() const { return type() == Type::Nil; }
    // Whether the value is a Boolean, an integer or a real.
    bool isNumber() const { return type() == Type::Boolean || type() == Type::Integer || type() == Type::Real; }

    // Numbers only: Booleans give 0/1, reals are truncated toward zero; nullopt for another kind,
    // for NaN, and for a real outside the integer range.
    std::optional<bool> boolValue() const;
    std::optional<int64_t> int64Value() const;
    std::optional<double> doubleValue() const;
    const std::string* string() const { return std::get_if<std::string>(&v_); }
    std::optional<Platform::Date> date() const;
    std::optional<Point> point() const;
    std::optional<Size> size() const;
    std::optional<Rect> rect() const;

    // Same kind and equal contents; numbers compare numerically across kinds (1 == 1.0 == YES is
    // not: a Boolean equals only a Boolean); NaN equals NaN.
    bool operator==(const BoxedValue& other) const;
    // A short text for logs ("nil", "YES", "42", "text", "{1, 2}").
    std::string description() const;

private:
    std::variant<std::monostate, bool, int64_t, double, std::string, Platform::Date, Point, Size, Rect> v_;
};

}  // namespace Platform
