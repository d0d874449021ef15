#include "QVFormat.h"

#include <charconv>
#include <cstddef>
#include <cwchar>
#include <sys/types.h>
#include <cstdio>
#include <cstring>

namespace QVFormatDetail {
namespace {

// Widths and precisions beyond this are clamped so a stray '*' value cannot demand gigabytes.
constexpr int kMaxFieldWidth = 65536;

struct Directive {
    std::string_view text;  // from '%' to the conversion character, for markers
    std::string flags;
    bool hasWidth = false;
    int width = 0;
    bool hasPrecision = false;
    int precision = 0;
    std::string_view length;
    char conversion = 0;
};

// Appends printf output for one value, formatted by the plain C library.
template <class V>
void appendC(std::string& out, const std::string& spec, V value) {
    char buf[128];
    int n = std::snprintf(buf, sizeof buf, spec.c_str(), value);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof buf) {
        out.append(buf, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    out.append(big.data(), static_cast<size_t>(n));
}

std::string cSpec(const Directive& d, std::string_view length, char conversion) {
    std::string spec = "%";
    spec += d.flags;
    if (d.hasWidth) spec += std::to_string(d.width);
    if (d.hasPrecision) spec += "." + std::to_string(d.precision);
    spec += length;
    spec += conversion;
    return spec;
}

// %s-style padding and precision for text we already hold.
void appendText(std::string& out, const Directive& d, std::string_view text) {
    if (d.hasPrecision && static_cast<size_t>(d.precision) < text.size()) text = text.substr(0, static_cast<size_t>(d.precision));
    size_t pad = (d.hasWidth && static_cast<size_t>(d.width) > text.size()) ? static_cast<size_t>(d.width) - text.size() : 0;
    bool left = d.flags.find('-') != std::string::npos;
    if (!left) out.append(pad, ' ');
    out.append(text);
    if (left) out.append(pad, ' ');
}

void appendMarker(std::string& out, const Directive& d, const char* what) {
    out += '(';
    out += d.text;
    out += ": ";
    out += what;
    out += ')';
}

int64_t signedValue(const Arg& a) {
    return static_cast<int64_t>(a.bits);
}

uint64_t unsignedBits(const Arg& a) {
    if (a.size >= 8) return a.bits;
    return a.bits & ((uint64_t{1} << (a.size * 8)) - 1);
}

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x110000) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += "\xEF\xBF\xBD";
    }
}

std::string numberDescription(const Arg& a) {
    char buf[64];
    switch (a.kind) {
    case Arg::Kind::Integer:
        if (a.isSigned) return std::to_string(signedValue(a));
        return std::to_string(a.bits);
    case Arg::Kind::Float: {
        auto r = std::to_chars(buf, buf + sizeof buf, a.d);
        return std::string(buf, r.ptr);
    }
    case Arg::Kind::LongDouble: {
        int n = std::snprintf(buf, sizeof buf, "%Lg", a.ld);
        return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
    }
    default:
        return {};
    }
}

}  // namespace

bool isFloatConversion(char c) {
    return std::strchr("fFeEgGaA", c) != nullptr && c != 0;
}

namespace {

// Renders one value directive with its argument; false when the argument does not fit.
bool render(std::string& out, const Directive& d, const Arg& a) {
    const char c = d.conversion;
    switch (isFloatConversion(c) ? 'f' : c) {
    case 'd':
    case 'i': {
        if (a.kind != Arg::Kind::Integer) return false;
        if (d.length == "hh") {
            appendC(out, cSpec(d, "", c), static_cast<int>(static_cast<signed char>(a.bits)));
        } else if (d.length == "h") {
            appendC(out, cSpec(d, "", c), static_cast<int>(static_cast<short>(a.bits)));
        } else if (a.isSigned || a.bits <= static_cast<uint64_t>(INT64_MAX)) {
            appendC(out, cSpec(d, "ll", c), static_cast<long long>(signedValue(a)));
        } else {
            appendC(out, cSpec(d, "ll", 'u'), static_cast<unsigned long long>(a.bits));
        }
        return true;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
        if (a.kind != Arg::Kind::Integer) return false;
        uint64_t v = unsignedBits(a);
        if (d.length == "hh") v &= 0xFF;
        else if (d.length == "h") v &= 0xFFFF;
        appendC(out, cSpec(d, "ll", c), static_cast<unsigned long long>(v));
        return true;
    }
    case 'c':
    case 'C': {
        if (a.kind != Arg::Kind::Integer) return false;
        if (d.length == "l" || c == 'C') {
            std::string s;
            appendUtf8(s, static_cast<uint32_t>(unsignedBits(a)));
            Directive plain = d;
            plain.hasPrecision = false;
            appendText(out, plain, s);
        } else {
            appendC(out, cSpec(d, "", 'c'), static_cast<int>(static_cast<unsigned char>(a.bits)));
        }
        return true;
    }
    case 'f':
        if (a.kind == Arg::Kind::Float) {
            appendC(out, cSpec(d, "", c), a.d);
        } else if (a.kind == Arg::Kind::LongDouble) {
            appendC(out, cSpec(d, "L", c), a.ld);
        } else {
            return false;
        }
        return true;
    case 's':
    case 'S':
        if (a.kind == Arg::Kind::CString) {
            appendText(out, d, a.cstr ? std::string_view(a.cstr) : std::string_view("(null)"));
        } else if (a.kind == Arg::Kind::Chars) {
            appendText(out, d, a.chars);
        } else {
            return false;
        }
        return true;
    case 'p':
        if (a.kind == Arg::Kind::Pointer || a.kind == Arg::Kind::Object) {
            appendC(out, cSpec(d, "", 'p'), a.ptr);
        } else if (a.kind == Arg::Kind::CString) {
            appendC(out, cSpec(d, "", 'p'), static_cast<const void*>(a.cstr));
        } else {
            return false;
        }
        return true;
    case '@':
        switch (a.kind) {
        case Arg::Kind::Object:
            appendText(out, d, a.describe(a.ptr));
            break;
        case Arg::Kind::Pointer:
            if (!a.ptr) {
                appendText(out, d, "(null)");
            } else if (a.describe) {
                appendText(out, d, a.describe(a.ptr));
            } else {
                std::string s;
                appendC(s, "%p", a.ptr);
                appendText(out, d, s);
            }
            break;
        case Arg::Kind::CString:
            appendText(out, d, a.cstr ? std::string_view(a.cstr) : std::string_view("(null)"));
            break;
        case Arg::Kind::Chars:
            appendText(out, d, a.chars);
            break;
        default:
            appendText(out, d, numberDescription(a));
            break;
        }
        return true;
    default:
        return false;
    }
}

bool isConversion(char c) {
    return std::strchr("diuoxXcCfFeEgGaAsSp@", c) != nullptr;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a '*' field; false when the argument is missing or not an integer (marker already set).
bool starValue(ArgSource& source, int& value, const char*& problem) {
    const Arg* a = source.next('*', "");
    if (!a) {
        problem = "missing argument";
        return false;
    }
    if (a->kind != Arg::Kind::Integer) {
        problem = "bad argument";
        return false;
    }
    int64_t v = a->isSigned ? signedValue(*a) : static_cast<int64_t>(unsignedBits(*a) > INT32_MAX ? INT32_MAX : unsignedBits(*a));
    if (v > kMaxFieldWidth) v = kMaxFieldWidth;
    if (v < -kMaxFieldWidth) v = -kMaxFieldWidth;
    value = static_cast<int>(v);
    return true;
}

int readNumber(std::string_view f, size_t& i) {
    long long v = 0;
    while (i < f.size() && isDigit(f[i])) {
        if (v <= kMaxFieldWidth) v = v * 10 + (f[i] - '0');
        ++i;
    }
    return static_cast<int>(v > kMaxFieldWidth ? kMaxFieldWidth : v);
}

}  // namespace

std::string format(std::string_view f, ArgSource& source) {
    std::string out;
    out.reserve(f.size() + 16);
    size_t i = 0;
    while (i < f.size()) {
        size_t pct = f.find('%', i);
        if (pct == std::string_view::npos) {
            out.append(f.substr(i));
            break;
        }
        out.append(f.substr(i, pct - i));
        i = pct + 1;
        if (i >= f.size()) {
            out += '%';
            break;
        }
        if (f[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        Directive d;
        const char* problem = nullptr;
        while (i < f.size() && std::strchr("-+ #0'", f[i])) d.flags += f[i++];
        if (i < f.size() && f[i] == '*') {
            ++i;
            d.hasWidth = true;
            if (starValue(source, d.width, problem) && d.width < 0) {
                d.flags += '-';
                d.width = -d.width;
            }
        } else if (i < f.size() && isDigit(f[i])) {
            d.hasWidth = true;
            d.width = readNumber(f, i);
        }
        if (i < f.size() && f[i] == '.') {
            ++i;
            d.hasPrecision = true;
            if (i < f.size() && f[i] == '*') {
                ++i;
                const char* precisionProblem = nullptr;
                if (starValue(source, d.precision, precisionProblem)) {
                    if (d.precision < 0) d.hasPrecision = false;  // as if omitted
                } else if (!problem) {
                    problem = precisionProblem;
                }
            } else {
                d.precision = readNumber(f, i);
            }
        }
        size_t lengthStart = i;
        if (i + 1 < f.size() && ((f[i] == 'h' && f[i + 1] == 'h') || (f[i] == 'l' && f[i + 1] == 'l'))) {
            i += 2;
        } else if (i < f.size() && std::strchr("hlqLzjt", f[i])) {
            ++i;
        }
        d.length = f.substr(lengthStart, i - lengthStart);
        if (i >= f.size() || !isConversion(f[i])) {
            // Not a directive we know: copy it as written.
            size_t end = i < f.size() ? i + 1 : i;
            out.append(f.substr(pct, end - pct));
            i = end;
            continue;
        }
        d.conversion = f[i++];
        d.text = f.substr(pct, i - pct);
        const Arg* a = source.next(d.conversion, d.length);
        if (problem) {
            appendMarker(out, d, problem);
        } else if (!a) {
            appendMarker(out, d, "missing argument");
        } else if (!render(out, d, *a)) {
            appendMarker(out, d, "bad argument");
        }
    }
    return out;
}

namespace {
class SpanSource : public ArgSource {
public:
    explicit SpanSource(std::span<const Arg> args) : args_(args) {}
    const Arg* next(char, std::string_view) override { return index_ < args_.size() ? &args_[index_++] : nullptr; }

private:
    std::span<const Arg> args_;
    size_t index_ = 0;
};
}  // namespace

std::string formatArgs(std::string_view f, std::span<const Arg> args) {
    SpanSource source(args);
    return format(f, source);
}

}  // namespace QVFormatDetail

namespace {

// Pulls C varargs in the types their directives promise.
class VaListSource : public QVFormatDetail::ArgSource {
public:
    explicit VaListSource(va_list* ap) : ap_(ap) {}

    const QVFormatDetail::Arg* next(char c, std::string_view len) override {
        using QVFormatDetail::Arg;
        using QVFormatDetail::integerArg;
        switch (QVFormatDetail::isFloatConversion(c) ? 'f' : c) {
        case '*':
            current_ = integerArg(va_arg(*ap_, int));
            break;
        case 'd':
        case 'i':
            if (len == "l") current_ = integerArg(va_arg(*ap_, long));
            else if (len == "ll" || len == "q") current_ = integerArg(va_arg(*ap_, long long));
            else if (len == "z") current_ = integerArg(va_arg(*ap_, ssize_t));
            else if (len == "j") current_ = integerArg(va_arg(*ap_, intmax_t));
            else if (len == "t") current_ = integerArg(va_arg(*ap_, ptrdiff_t));
            else current_ = integerArg(va_arg(*ap_, int));
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            if (len == "l") current_ = integerArg(va_arg(*ap_, unsigned long));
            else if (len == "ll" || len == "q") current_ = integerArg(va_arg(*ap_, unsigned long long));
            else if (len == "z") current_ = integerArg(va_arg(*ap_, size_t));
            else if (len == "j") current_ = integerArg(va_arg(*ap_, uintmax_t));
            else if (len == "t") current_ = integerArg(static_cast<size_t>(va_arg(*ap_, ptrdiff_t)));
            else current_ = integerArg(va_arg(*ap_, unsigned int));
            break;
        case 'c':
            current_ = len == "l" ? integerArg(static_cast<uint32_t>(va_arg(*ap_, wint_t))) : integerArg(va_arg(*ap_, int));
            break;
        case 'C':
            current_ = integerArg(static_cast<uint32_t>(va_arg(*ap_, wint_t)));
            break;
        case 'f':
            current_ = Arg{};
            if (len == "L") {
                current_.kind = Arg::Kind::LongDouble;
                current_.ld = va_arg(*ap_, long double);
            } else {
                current_.kind = Arg::Kind::Float;
                current_.d = va_arg(*ap_, double);
            }
            break;
        case 's':
        case '@':
            current_ = Arg{};
            if (len == "l" || c == 'S') {
                // Wide strings are not supported: consume the pointer, render a marker.
                current_.kind = Arg::Kind::Pointer;
                current_.ptr = va_arg(*ap_, const void*);
            } else {
                current_.kind = Arg::Kind::CString;
                current_.cstr = va_arg(*ap_, const char*);
            }
            break;
        case 'p':
        default:
            current_ = Arg{};
            current_.kind = Arg::Kind::Pointer;
            current_.ptr = va_arg(*ap_, const void*);
            break;
        }
        return &current_;
    }

private:
    va_list* ap_;
    QVFormatDetail::Arg current_;
};

}  // namespace

std::string QVStringWithCFormatList(const char* format, va_list ap) {
    if (!format) return {};
    va_list copy;
    va_copy(copy, ap);
    VaListSource source(&copy);
    std::string out = QVFormatDetail::format(format, source);
    va_end(copy);
    return out;
}

std::string QVStringWithCFormat(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string out = QVStringWithCFormatList(format, ap);
    va_end(ap);
    return out;
}

std::string qvDescription(const std::filesystem::path& path) {
    return path.string();
}

std::string qvDescription(const QVError& error) {
    return error.descriptionText();
}
