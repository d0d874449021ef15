#include "PlistValue.h"

#include "internal/PlistDetail.h"

#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <Platform/Base/ErrnoText.h>

namespace Platform::Plist {

Value::Value() : v_(Plist::Dictionary{}) {}
Value::Value(bool v) : v_(v) {}
Value::Value(double v) : v_(Real{v, false}) {}
Value::Value(float v) : v_(Real{double(v), true}) {}
Value::Value(std::string v) : v_(std::move(v)) {}
Value::Value(std::string_view v) : v_(std::string(v)) {}
Value::Value(const char* v) : v_(std::string(v ? v : "")) {}
Value::Value(Plist::Data v) : v_(std::move(v)) {}
Value::Value(Plist::Array v) : v_(std::move(v)) {}
Value::Value(Plist::Dictionary v) : v_(std::move(v)) {}

Value Value::date(double secondsSince2001) {
    Value v;
    v.v_ = DateTime{secondsSince2001};
    return v;
}

Value Value::uid(uint64_t value) {
    Value v;
    v.v_ = UIDRef{value};
    return v;
}

void Value::setInteger(int64_t bits, bool isUnsigned) { v_ = Integer{bits, isUnsigned}; }

Type Value::type() const {
    // The variant's alternatives are declared in the order of Type.
    return Type(v_.index());
}

bool Value::isUnsignedInteger() const {
    auto* i = std::get_if<Integer>(&v_);
    return i && i->isUnsigned;
}

bool Value::isSinglePrecision() const {
    auto* r = std::get_if<Real>(&v_);
    return r && r->single;
}

// Every int64, uint64 and double widens exactly to long double on the supported targets.
static_assert(std::numeric_limits<long double>::digits >= 64, "exact integer comparison needs a 64-bit mantissa");

std::optional<bool> Value::boolValue() const {
    if (auto* b = std::get_if<bool>(&v_)) return *b;
    if (auto* i = std::get_if<Integer>(&v_)) return i->bits != 0;
    if (auto* r = std::get_if<Real>(&v_)) return r->value != 0;
    return std::nullopt;
}

std::optional<int64_t> Value::int64Value() const {
    if (auto* b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
    if (auto* i = std::get_if<Integer>(&v_)) {
        if (i->isUnsigned && i->bits < 0) return std::nullopt;
        return i->bits;
    }
    if (auto* r = std::get_if<Real>(&v_)) {
        const double t = std::trunc(r->value);
        // 2^63 is exactly representable; the valid range is [-2^63, 2^63).
        if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return std::nullopt;
        return int64_t(t);
    }
    return std::nullopt;
}

std::optional<uint64_t> Value::uint64Value() const {
    if (auto* b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
    if (auto* i = std::get_if<Integer>(&v_)) {
        if (!i->isUnsigned && i->bits < 0) return std::nullopt;
        return uint64_t(i->bits);
    }
    if (auto* r = std::get_if<Real>(&v_)) {
        const double t = std::trunc(r->value);
        if (!(t >= 0 && t < 18446744073709551616.0)) return std::nullopt;
        return uint64_t(t);
    }
    return std::nullopt;
}

std::optional<double> Value::doubleValue() const {
    if (auto* b = std::get_if<bool>(&v_)) return *b ? 1.0 : 0.0;
    if (auto* i = std::get_if<Integer>(&v_)) return i->isUnsigned ? double(uint64_t(i->bits)) : double(i->bits);
    if (auto* r = std::get_if<Real>(&v_)) return r->value;
    return std::nullopt;
}

std::optional<double> Value::dateValue() const {
    if (auto* d = std::get_if<DateTime>(&v_)) return d->seconds;
    return std::nullopt;
}

std::optional<uint64_t> Value::uidValue() const {
    if (auto* u = std::get_if<UIDRef>(&v_)) return u->value;
    return std::nullopt;
}

const std::string* Value::string() const { return std::get_if<std::string>(&v_); }
const Plist::Data* Value::data() const { return std::get_if<Plist::Data>(&v_); }
const Plist::Array* Value::array() const { return std::get_if<Plist::Array>(&v_); }
const Plist::Dictionary* Value::dictionary() const { return std::get_if<Plist::Dictionary>(&v_); }
Plist::Array* Value::array() { return std::get_if<Plist::Array>(&v_); }
Plist::Dictionary* Value::dictionary() { return std::get_if<Plist::Dictionary>(&v_); }

const Value* Value::find(std::string_view key) const {
    auto* d = dictionary();
    if (!d) return nullptr;
    auto it = d->find(std::string(key));
    return it == d->end() ? nullptr : &it->second;
}

bool Value::operator==(const Value& other) const {
    auto number = [](const Value& v) -> std::optional<long double> {
        if (auto* i = std::get_if<Integer>(&v.v_))
            return i->isUnsigned ? (long double)uint64_t(i->bits) : (long double)i->bits;
        if (auto* r = std::get_if<Real>(&v.v_)) return (long double)r->value;
        return std::nullopt;
    };
    const auto a = number(*this);
    const auto b = number(other);
    if (a || b) {
        if (!a || !b) return false;
        // NaN equals NaN so that every value equals its copy.
        if (std::isnan(*a) || std::isnan(*b)) return std::isnan(*a) && std::isnan(*b);
        return *a == *b;
    }
    if (v_.index() != other.v_.index()) return false;
    if (auto* d = std::get_if<DateTime>(&v_)) {
        const double o = std::get<DateTime>(other.v_).seconds;
        return d->seconds == o || (std::isnan(d->seconds) && std::isnan(o));
    }
    if (auto* x = std::get_if<bool>(&v_)) return *x == std::get<bool>(other.v_);
    if (auto* s = std::get_if<std::string>(&v_)) return *s == std::get<std::string>(other.v_);
    if (auto* x = std::get_if<Plist::Data>(&v_)) return *x == std::get<Plist::Data>(other.v_);
    if (auto* x = std::get_if<Plist::Array>(&v_)) return *x == std::get<Plist::Array>(other.v_);
    if (auto* u = std::get_if<UIDRef>(&v_)) return u->value == std::get<UIDRef>(other.v_).value;
    return std::get<Plist::Dictionary>(v_) == std::get<Plist::Dictionary>(other.v_);
}

namespace {

void appendQuoted(std::string& out, const std::string& s) {
    bool plain = !s.empty();
    for (char c : s) plain = plain && detail::isPlainStringChar(c);
    if (plain) {
        out += s;
        return;
    }
    out += '"';
    for (char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (uint8_t(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\%03o", unsigned(uint8_t(c)));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void describe(const Value& v, std::string& out, size_t indent) {
    const std::string pad((indent + 1) * 4, ' ');
    const std::string closePad(indent * 4, ' ');
    switch (v.type()) {
    case Type::Boolean: out += *v.boolValue() ? "1" : "0"; break;
    case Type::Integer:
        out += v.isUnsignedInteger() ? std::to_string(*v.uint64Value()) : std::to_string(*v.int64Value());
        break;
    case Type::Real: out += detail::formatReal(*v.doubleValue(), v.isSinglePrecision()); break;
    case Type::String: appendQuoted(out, *v.string()); break;
    case Type::Data: {
        static const char hex[] = "0123456789abcdef";
        out += '<';
        const auto& d = *v.data();
        for (size_t i = 0; i < d.size(); ++i) {
            if (i && i % 4 == 0) out += ' ';
            out += hex[d[i] >> 4];
            out += hex[d[i] & 15];
        }
        out += '>';
        break;
    }
    case Type::Date: {
        auto iso = detail::formatISODate(*v.dateValue());
        if (iso) {
            // "2001-01-01T00:00:00Z" -> "2001-01-01 00:00:00 +0000"
            appendQuoted(out, iso->substr(0, 10) + " " + iso->substr(11, 8) + " +0000");
        } else {
            out += detail::formatReal(*v.dateValue(), false);
        }
        break;
    }
    case Type::UID:
        describe(Value(Plist::Dictionary{{"CF$UID", *v.uidValue()}}), out, indent);
        break;
    case Type::Array: {
        const auto& a = *v.array();
        if (a.empty()) {
            out += "()";
            break;
        }
        out += "(\n";
        for (size_t i = 0; i < a.size(); ++i) {
            out += pad;
            describe(a[i], out, indent + 1);
            out += i + 1 < a.size() ? ",\n" : "\n";
        }
        out += closePad + ")";
        break;
    }
    case Type::Dictionary: {
        const auto& d = *v.dictionary();
        if (d.empty()) {
            out += "{}";
            break;
        }
        out += "{\n";
        for (const auto& [key, value] : d) {
            out += pad;
            appendQuoted(out, key);
            out += " = ";
            describe(value, out, indent + 1);
            out += ";\n";
        }
        out += closePad + "}";
        break;
    }
    }
}

}  // namespace

std::string Value::description() const {
    std::string out;
    describe(*this, out, 0);
    return out;
}

std::optional<Value> read(std::span<const uint8_t> bytes, std::string* error, const ReadLimits& limits) {
    static constexpr std::string_view kMagic = "bplist";
    if (bytes.size() >= kMagic.size() && std::string_view(reinterpret_cast<const char*>(bytes.data()), kMagic.size()) == kMagic)
        return readBinary(bytes, error, limits);
    return readXML(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error, limits);
}

std::optional<std::vector<uint8_t>> readFileBytes(const std::filesystem::path& path, size_t maxBytes,
                                                  std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = path.string() + ": " + QVErrnoText(errno);
        return std::nullopt;
    }
    // Read at most one byte past the limit rather than trusting the reported size.
    std::vector<uint8_t> bytes;
    char buffer[65536];
    while (in && bytes.size() <= maxBytes) {
        in.read(buffer, std::streamsize(std::min(sizeof buffer, maxBytes + 1 - bytes.size())));
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        if (in.gcount() == 0) break;
    }
    if (bytes.size() > maxBytes) {
        if (error) *error = path.string() + ": file larger than the limit";
        return std::nullopt;
    }
    if (in.bad()) {
        if (error) *error = path.string() + ": read error";
        return std::nullopt;
    }
    return bytes;
}

std::optional<Value> readFile(const std::filesystem::path& path, std::string* error, const ReadLimits& limits) {
    auto bytes = readFileBytes(path, limits.maxBytes, error);
    if (!bytes) return std::nullopt;
    return read(*bytes, error, limits);
}

}  // namespace Platform::Plist
