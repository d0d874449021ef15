#pragma once
// Type-safe printf-style formatting.
//
// QVStringWithFormat(format, args...) understands the printf directives (flags, width, precision,
// '*', length modifiers h hh l ll z j t q L; conversions d i u o x X c s f F e E g G a A p %%) plus
// "%@", which prints an argument's description. Arguments are C++ values that are checked at run
// time against their directive; a mismatch renders "(<directive>: bad argument)" and a missing
// argument "(<directive>: missing argument)", never undefined behaviour. Extra arguments are
// ignored. Unknown directives are copied as written.
//
// Integer rules: %d/%i print the argument's true value; %u/%o/%x/%X print its bit pattern at the
// argument's own width (so -1 as int gives ffffffff); hh and h narrow the value as printf does.
//
// "%@" accepts: anything with a description() member, a free qvDescription(const T&) found by
// lookup, strings (std::string, std::string_view, const char*), numbers, bool, and pointers
// (raw or smart) to describable objects ("(null)" when null). Thread-safe; no global state.
#include <Platform/Base/QVError.h>

#include <concepts>
#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

// Descriptions of common types that have no description() member; declared before the
// formatter so ordinary lookup finds them for types whose namespace is not ours.
std::string qvDescription(const std::filesystem::path& path);
std::string qvDescription(const QVError& error);

namespace QVFormatDetail {

// One formatting argument, type-erased without copying the value it refers to.
struct Arg {
    enum class Kind { Integer, Float, LongDouble, CString, Chars, Pointer, Object };
    Kind kind = Kind::Integer;
    bool isSigned = false;     // Integer
    bool isChar = false;       // Integer of a character type or bool: still fine for %c
    uint8_t size = 0;          // Integer: width in bytes
    uint64_t bits = 0;         // Integer: value bits (sign-extended when signed)
    double d = 0;              // Float
    long double ld = 0;        // LongDouble
    const char* cstr = nullptr;            // CString (may be null)
    std::string_view chars;                // Chars
    const void* ptr = nullptr;             // Pointer / Object
    std::string (*describe)(const void*) = nullptr;  // Object (and describable pointers)
};

template <class T>
concept HasDescriptionMember = requires(const T& t) {
    { t.description() } -> std::convertible_to<std::string>;
};

template <class T>
concept HasFreeDescription = requires(const T& t) {
    { qvDescription(t) } -> std::convertible_to<std::string>;
};

template <class T>
concept Describable = HasDescriptionMember<T> || HasFreeDescription<T>;

template <Describable T>
std::string describeObject(const void* p) {
    const T& t = *static_cast<const T*>(p);
    if constexpr (HasDescriptionMember<T>) {
        return std::string(t.description());
    } else {
        return std::string(qvDescription(t));
    }
}

template <class T>
struct IsSmartPointer : std::false_type {};
template <class T>
struct IsSmartPointer<std::shared_ptr<T>> : std::true_type {
    using element = T;
};
template <class T, class D>
struct IsSmartPointer<std::unique_ptr<T, D>> : std::true_type {
    using element = T;
};

template <class T>
constexpr bool isCharType = std::is_same_v<T, char> || std::is_same_v<T, signed char> ||
                            std::is_same_v<T, unsigned char> || std::is_same_v<T, char8_t> ||
                            std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t> ||
                            std::is_same_v<T, wchar_t> || std::is_same_v<T, bool>;

template <class T>
Arg integerArg(T v) {
    Arg a;
    a.kind = Arg::Kind::Integer;
    a.isSigned = std::is_signed_v<T>;
    a.isChar = isCharType<T>;
    a.size = sizeof(T);
    if constexpr (std::is_signed_v<T>) {
        a.bits = static_cast<uint64_t>(static_cast<int64_t>(v));
    } else {
        a.bits = static_cast<uint64_t>(v);
    }
    return a;
}

template <class P>
Arg pointerArg(const P* p) {
    Arg a;
    a.kind = Arg::Kind::Pointer;
    a.ptr = static_cast<const void*>(p);
    if constexpr (Describable<P>) a.describe = &describeObject<P>;
    return a;
}

template <class T>
Arg makeArg(const T& v) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_enum_v<U>) {
        return integerArg(static_cast<std::underlying_type_t<U>>(v));
    } else if constexpr (std::is_integral_v<U>) {
        return integerArg(v);
    } else if constexpr (std::is_same_v<U, long double>) {
        Arg a;
        a.kind = Arg::Kind::LongDouble;
        a.ld = v;
        return a;
    } else if constexpr (std::is_floating_point_v<U>) {
        Arg a;
        a.kind = Arg::Kind::Float;
        a.d = static_cast<double>(v);
        return a;
    } else if constexpr (std::is_array_v<U> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char>) {
        Arg a;
        a.kind = Arg::Kind::CString;
        a.cstr = v;
        return a;
    } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
        Arg a;
        a.kind = Arg::Kind::CString;
        a.cstr = v;
        return a;
    } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
        Arg a;
        a.kind = Arg::Kind::Chars;
        a.chars = std::string_view(v);
        return a;
    } else if constexpr (std::is_null_pointer_v<U>) {
        Arg a;
        a.kind = Arg::Kind::Pointer;
        return a;
    } else if constexpr (std::is_pointer_v<U>) {
        return pointerArg(static_cast<const std::remove_pointer_t<U>*>(v));
    } else if constexpr (IsSmartPointer<U>::value) {
        return pointerArg(static_cast<const typename IsSmartPointer<U>::element*>(v.get()));
    } else {
        static_assert(Describable<U>,
                      "QVStringWithFormat: argument type has no description() and no qvDescription()");
        Arg a;
        a.kind = Arg::Kind::Object;
        a.ptr = static_cast<const void*>(&v);
        a.describe = &describeObject<U>;
        return a;
    }
}

// Supplies arguments to the formatter in order; the C varargs entry points have their own source.
class ArgSource {
public:
    virtual ~ArgSource() = default;
    // conversion is the directive's conversion character ('*' for a width/precision value);
    // length the length modifier ("", "h", "hh", "l", "ll", "z", "j", "t", "q", "L").
    // Returns nullptr when no argument is left.
    virtual const Arg* next(char conversion, std::string_view length) = 0;
};

std::string format(std::string_view format, ArgSource& source);
bool isFloatConversion(char c);
std::string formatArgs(std::string_view format, std::span<const Arg> args);

}  // namespace QVFormatDetail


// The same formatter for C varargs (printf argument types; "%@" takes a const char*).
std::string QVStringWithCFormat(const char* format, ...);
std::string QVStringWithCFormatList(const char* format, va_list ap);

template <class... Args>
std::string QVStringWithFormat(std::string_view format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return QVFormatDetail::formatArgs(format, {});
    } else {
        const QVFormatDetail::Arg list[] = {QVFormatDetail::makeArg(args)...};
        return QVFormatDetail::formatArgs(format, std::span<const QVFormatDetail::Arg>(list, sizeof...(Args)));
    }
}
