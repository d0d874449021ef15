#pragma once
// Remote-callable protocols as static method tables. A protocol is a fixed table of entries
// {selector name, type string, typed invoker}, built at compile time from member functions of the
// protocol's abstract class; the callee looks a received selector up in it and the caller's stubs
// (QVDistantObject::call) take the same entry's selector and type string, so both sides agree by
// construction and nothing is dispatched by name at run time.
//
// A callable method returns void and takes property-list object arguments (std::string, bool,
// int64_t, double, Plist::Data, Plist::Array, Plist::Dictionary or any Plist::Value, by value
// or const reference), optionally followed by one QVRPCCompletionBlock. Its type string is "v@:",
// one "@" per object argument, and "@?" for the completion block.
//
//     inline constexpr QVRPCMethod kMethods[] = {QVRPCMethodFor<&MyProtocol::open>("open:")};
//     inline constexpr QVRPCProtocolTable<MyProtocol> MyProtocolTable{"MyProtocol", kMethods};
//
// Tables are immutable constants: any thread.
#include <Platform/Base/QVError.h>
#include <Platform/PropertyList/PlistValue.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

// A call's completion: called once, with an error or with nullopt on success.
using QVRPCCompletionBlock = std::function<void(std::optional<QVError> error)>;

struct QVRPCMethod {
    std::string_view selector;
    std::string_view types;
    size_t argumentCount = 0;  // object arguments, without the completion block
    bool takesCompletion = false;
    // Whether the values are of the kinds the method takes (their count is checked by the caller).
    bool (*acceptsArguments)(std::span<const Platform::Plist::Value> arguments) = nullptr;
    // Calls the method on target (the protocol's class); false, without a call, when the
    // arguments do not fit. The completion is passed on when the method takes one.
    bool (*invoke)(void* target, std::span<const Platform::Plist::Value> arguments,
                   QVRPCCompletionBlock completion) = nullptr;
    // Tells the member function apart for the caller's stubs.
    const void* tag = nullptr;
    // Calls the peer may make of it: rateBurst at once, then one per rateIntervalMilliseconds;
    // 0: no limit.
    uint32_t rateBurst = 0;
    int64_t rateIntervalMilliseconds = 0;

    // This entry with a rate limit on received calls.
    constexpr QVRPCMethod limitedTo(uint32_t burst, int64_t intervalMilliseconds) const {
        QVRPCMethod limited = *this;
        limited.rateBurst = burst;
        limited.rateIntervalMilliseconds = intervalMilliseconds;
        return limited;
    }

    // Count and kinds of received arguments and the type string match this entry.
    bool matches(std::string_view receivedTypes, std::span<const Platform::Plist::Value> arguments) const {
        return receivedTypes == types && arguments.size() == argumentCount && acceptsArguments(arguments);
    }
};

class QVRPCProtocol {
public:
    constexpr QVRPCProtocol(std::string_view name, std::span<const QVRPCMethod> methods)
        : name_(name), methods_(methods) {}

    constexpr std::string_view name() const { return name_; }
    constexpr std::span<const QVRPCMethod> methods() const { return methods_; }
    // The entry of the selector; null when the protocol has none.
    const QVRPCMethod* methodForSelector(std::string_view selector) const {
        for (const auto& method : methods_)
            if (method.selector == selector) return &method;
        return nullptr;
    }
    const QVRPCMethod* methodForTag(const void* tag) const {
        for (const auto& method : methods_)
            if (method.tag == tag) return &method;
        return nullptr;
    }

private:
    std::string_view name_;
    std::span<const QVRPCMethod> methods_;
};

// A protocol whose invokers call members of Protocol: registration and stubs check the type.
template <class Protocol>
class QVRPCProtocolTable : public QVRPCProtocol {
public:
    using QVRPCProtocol::QVRPCProtocol;
};

namespace QVRPCDetail {

namespace Plist = Platform::Plist;

// Conversions between an argument's C++ type and its property-list value.
template <class T>
struct Argument;
template <>
struct Argument<std::string> {
    static const std::string* from(const Plist::Value& v) { return v.string(); }
};
template <>
struct Argument<Plist::Data> {
    static const Plist::Data* from(const Plist::Value& v) { return v.data(); }
};
template <>
struct Argument<Plist::Array> {
    static const Plist::Array* from(const Plist::Value& v) { return v.array(); }
};
template <>
struct Argument<Plist::Dictionary> {
    static const Plist::Dictionary* from(const Plist::Value& v) { return v.dictionary(); }
};
template <>
struct Argument<Plist::Value> {
    static const Plist::Value* from(const Plist::Value& v) { return &v; }
};
template <>
struct Argument<bool> {
    static std::optional<bool> from(const Plist::Value& v) { return v.isBoolean() ? v.boolValue() : std::nullopt; }
};
template <>
struct Argument<int64_t> {
    static std::optional<int64_t> from(const Plist::Value& v) {
        return v.isInteger() ? v.int64Value() : std::nullopt;
    }
};
template <>
struct Argument<double> {
    static std::optional<double> from(const Plist::Value& v) {
        return v.isInteger() || v.isReal() ? v.doubleValue() : std::nullopt;
    }
};

template <class T>
using Plain = std::remove_cvref_t<T>;

template <size_t Objects, bool Completion>
constexpr auto typeString() {
    std::array<char, 3 + Objects + (Completion ? 2 : 0)> out{};
    size_t n = 0;
    for (char c : {'v', '@', ':'}) out[n++] = c;
    for (size_t i = 0; i < Objects; ++i) out[n++] = '@';
    if (Completion) {
        out[n++] = '@';
        out[n++] = '?';
    }
    return out;
}
template <size_t Objects, bool Completion>
inline constexpr auto kTypeString = typeString<Objects, Completion>();

template <auto Method>
inline constexpr char kTag = 0;

template <class... T>
struct LastIsCompletion : std::false_type {};
template <class T>
struct LastIsCompletion<T> : std::is_same<T, QVRPCCompletionBlock> {};
template <class T, class U, class... Rest>
struct LastIsCompletion<T, U, Rest...> : LastIsCompletion<U, Rest...> {};

template <auto Method>
struct MethodTraits;

template <class Protocol, class... Params, void (Protocol::*Method)(Params...)>
struct MethodTraits<Method> {
    using Target = Protocol;
    using ParamTuple = std::tuple<Plain<Params>...>;
    static constexpr size_t paramCount = sizeof...(Params);
    static constexpr bool takesCompletion = LastIsCompletion<Plain<Params>...>::value;
    static constexpr size_t objectCount = paramCount - (takesCompletion ? 1 : 0);
    template <size_t I>
    using Param = std::tuple_element_t<I, ParamTuple>;

    template <size_t... I>
    static bool accepts([[maybe_unused]] std::span<const Plist::Value> arguments, std::index_sequence<I...>) {
        return arguments.size() == objectCount && (static_cast<bool>(Argument<Param<I>>::from(arguments[I])) && ...);
    }
    static bool acceptsArguments(std::span<const Plist::Value> arguments) {
        return accepts(arguments, std::make_index_sequence<objectCount>{});
    }

    template <size_t... I>
    static bool call(Protocol& target, [[maybe_unused]] std::span<const Plist::Value> arguments,
                     [[maybe_unused]] QVRPCCompletionBlock& completion, std::index_sequence<I...>) {
        auto converted = std::make_tuple(Argument<Param<I>>::from(arguments[I])...);
        if (!(static_cast<bool>(std::get<I>(converted)) && ...)) return false;
        if constexpr (takesCompletion) (target.*Method)(*std::get<I>(converted)..., std::move(completion));
        else (target.*Method)(*std::get<I>(converted)...);
        return true;
    }
    static bool invoke(void* target, std::span<const Plist::Value> arguments, QVRPCCompletionBlock completion) {
        if (arguments.size() != objectCount) return false;
        return call(*static_cast<Protocol*>(target), arguments, completion, std::make_index_sequence<objectCount>{});
    }

    // The caller's side: the call's values in order, the completion (when the method takes one) apart.
    static void pack(Plist::Array& values, QVRPCCompletionBlock& completion, Params... params) {
        packEach(values, completion, std::forward<Params>(params)...);
    }

private:
    static void packEach(Plist::Array&, QVRPCCompletionBlock&) {}
    template <class First, class... Rest>
    static void packEach(Plist::Array& values, QVRPCCompletionBlock& completion, First&& first, Rest&&... rest) {
        if constexpr (std::is_same_v<Plain<First>, QVRPCCompletionBlock>) completion = std::forward<First>(first);
        else values.emplace_back(std::forward<First>(first));
        packEach(values, completion, std::forward<Rest>(rest)...);
    }
};

consteval size_t colonCount(std::string_view selector) {
    size_t n = 0;
    for (char c : selector) n += c == ':';
    return n;
}

}  // namespace QVRPCDetail

// The table entry of a member function; the selector must have one colon per parameter.
template <auto Method>
consteval QVRPCMethod QVRPCMethodFor(std::string_view selector) {
    using Traits = QVRPCDetail::MethodTraits<Method>;
    if (QVRPCDetail::colonCount(selector) != Traits::paramCount) throw "selector and parameters disagree";
    constexpr const auto& types = QVRPCDetail::kTypeString<Traits::objectCount, Traits::takesCompletion>;
    return QVRPCMethod{selector,
                       std::string_view(types.data(), types.size()),
                       Traits::objectCount,
                       Traits::takesCompletion,
                       &Traits::acceptsArguments,
                       &Traits::invoke,
                       &QVRPCDetail::kTag<Method>};
}
