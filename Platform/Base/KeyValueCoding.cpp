#include <Platform/Base/KeyValueCoding.h>

#include <array>
#include <charconv>
#include <cmath>

namespace Platform {

std::optional<bool> BoxedValue::boolValue() const {
    if (auto* b = std::get_if<bool>(&v_)) return *b;
    if (auto* i = std::get_if<int64_t>(&v_)) return *i != 0;
    if (auto* r = std::get_if<double>(&v_)) {
        if (std::isnan(*r)) return std::nullopt;
        return *r != 0;
    }
    return std::nullopt;
}

std::optional<int64_t> BoxedValue::int64Value() const {
    if (auto* b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
    if (auto* i = std::get_if<int64_t>(&v_)) return *i;
    if (auto* r = std::get_if<double>(&v_)) {
        const double t = std::trunc(*r);
        // [-2^63, 2^63): both bounds are exact doubles; NaN fails both tests.
        if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return std::nullopt;
        return int64_t(t);
    }
    return std::nullopt;
}

std::optional<double> BoxedValue::doubleValue() const {
    if (auto* b = std::get_if<bool>(&v_)) return *b ? 1.0 : 0.0;
    if (auto* i = std::get_if<int64_t>(&v_)) return double(*i);
    if (auto* r = std::get_if<double>(&v_)) return *r;
    return std::nullopt;
}

std::optional<Platform::Date> BoxedValue::date() const {
    if (auto* d = std::get_if<Platform::Date>(&v_)) return *d;
    return std::nullopt;
}

std::optional<Point> BoxedValue::point() const {
    if (auto* p = std::get_if<Point>(&v_)) return *p;
    return std::nullopt;
}

std::optional<Size> BoxedValue::size() const {
    if (auto* s = std::get_if<Size>(&v_)) return *s;
    return std::nullopt;
}

std::optional<Rect> BoxedValue::rect() const {
    if (auto* r = std::get_if<Rect>(&v_)) return *r;
    return std::nullopt;
}

namespace {

bool sameReal(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

std::string number(double v) {
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), v);
    return std::string(buffer.data(), result.ptr);
}

std::string pair(double a, double b) {
    return "{" + number(a) + ", " + number(b) + "}";
}

}  // namespace

bool BoxedValue::operator==(const BoxedValue& other) const {
    const bool numeric = (type() == Type::Integer || type() == Type::Real);
    const bool otherNumeric = (other.type() == Type::Integer || other.type() == Type::Real);
    if (numeric && otherNumeric) {
        if (type() == Type::Integer && other.type() == Type::Integer)
            return std::get<int64_t>(v_) == std::get<int64_t>(other.v_);
        const auto wide = [](const BoxedValue& v) {
            if (auto* i = std::get_if<int64_t>(&v.v_)) return (long double)*i;
            return (long double)std::get<double>(v.v_);
        };
        const long double a = wide(*this), b = wide(other);
        return a == b || (std::isnan(a) && std::isnan(b));
    }
    if (v_.index() != other.v_.index()) return false;
    if (auto* d = std::get_if<Platform::Date>(&v_))
        return sameReal(d->secondsSince2001, std::get<Platform::Date>(other.v_).secondsSince2001);
    return v_ == other.v_;
}

std::string BoxedValue::description() const {
    switch (type()) {
    case Type::Nil: return "nil";
    case Type::Boolean: return std::get<bool>(v_) ? "YES" : "NO";
    case Type::Integer: return std::to_string(std::get<int64_t>(v_));
    case Type::Real: return number(std::get<double>(v_));
    case Type::String: return std::get<std::string>(v_);
    case Type::Date: return "date " + number(std::get<Platform::Date>(v_).secondsSince2001);
    case Type::Point: {
        const auto& p = std::get<Point>(v_);
        return pair(p.x, p.y);
    }
    case Type::Size: {
        const auto& s = std::get<Size>(v_);
        return pair(s.width, s.height);
    }
    case Type::Rect: {
        const auto& r = std::get<Rect>(v_);
        return "{" + pair(r.origin.x, r.origin.y) + ", " + pair(r.size.width, r.size.height) + "}";
    }
    }
    return "";
}

}  // namespace Platform
