#pragma once
// Functional helpers on standard containers. Every helper leaves its argument unchanged and
// returns a new value. Array helpers take any sequence (vector, deque, list, array, span) and
// return vectors; filter and map keep a set a set (std::set, std::unordered_set). Elements are
// compared with operator< (for sort, max, min) and == (for distinct, partitionBy). Stateless.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Bramble {

namespace Detail {

template <class C>
using Element = std::remove_cvref_t<decltype(*std::begin(std::declval<const C&>()))>;

template <class C>
struct IsSet : std::false_type {};
template <class T, class Compare, class Alloc>
struct IsSet<std::set<T, Compare, Alloc>> : std::true_type {};
template <class T, class Hash, class Eq, class Alloc>
struct IsSet<std::unordered_set<T, Hash, Eq, Alloc>> : std::true_type {};

template <class C, class U>
struct Rebind {
    using type = std::vector<U>;
};
template <class T, class Compare, class Alloc, class U>
struct Rebind<std::set<T, Compare, Alloc>, U> {
    using type = std::set<U>;
};
template <class T, class Hash, class Eq, class Alloc, class U>
struct Rebind<std::unordered_set<T, Hash, Eq, Alloc>, U> {
    using type = std::unordered_set<U>;
};

template <class Out, class V>
void add(Out& out, V&& value) {
    if constexpr (IsSet<Out>::value) {
        out.insert(std::forward<V>(value));
    } else {
        out.push_back(std::forward<V>(value));
    }
}

}  // namespace Detail

// The elements for which predicate holds, in order (a set of them for a set).
template <class C, class Predicate>
auto filter(const C& c, Predicate predicate) {
    using Out = std::conditional_t<Detail::IsSet<C>::value, C, std::vector<Detail::Element<C>>>;
    Out out;
    for (const auto& e : c) {
        if (predicate(e)) Detail::add(out, e);
    }
    return out;
}

// The results of function, which returns std::optional<U>; elements giving none are skipped.
template <class C, class Function>
auto map(const C& c, Function function) {
    using Result = std::remove_cvref_t<std::invoke_result_t<Function&, const Detail::Element<C>&>>;
    using U = typename Result::value_type;
    typename Detail::Rebind<C, U>::type out;
    for (const auto& e : c) {
        if (auto r = function(e)) Detail::add(out, std::move(*r));
    }
    return out;
}

// Folds from initial with function(accumulator, element); initial for an empty container.
template <class C, class A, class Function>
A reduce(const C& c, A initial, Function function) {
    for (const auto& e : c) initial = function(std::move(initial), e);
    return initial;
}

// The elements in ascending order (stable for equal ones).
template <class C>
std::vector<Detail::Element<C>> sort(const C& c) {
    std::vector<Detail::Element<C>> out(std::begin(c), std::end(c));
    std::stable_sort(out.begin(), out.end());
    return out;
}

template <class C>
std::vector<Detail::Element<C>> reverse(const C& c) {
    std::vector<Detail::Element<C>> out(std::begin(c), std::end(c));
    std::reverse(out.begin(), out.end());
    return out;
}

// One of each group of equal elements; the order carries no meaning (first occurrences here).
template <class C>
std::vector<Detail::Element<C>> distinct(const C& c) {
    using T = Detail::Element<C>;
    std::vector<T> out;
    if constexpr (std::totally_ordered<T>) {
        std::set<T> seen;
        for (const auto& e : c) {
            if (seen.insert(e).second) out.push_back(e);
        }
    } else {
        for (const auto& e : c) {
            if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
        }
    }
    return out;
}

// Consecutive runs of elements whose keys compare equal.
template <class C, class Key>
std::vector<std::vector<Detail::Element<C>>> partitionBy(const C& c, Key key) {
    std::vector<std::vector<Detail::Element<C>>> runs;
    std::optional<std::remove_cvref_t<std::invoke_result_t<Key&, const Detail::Element<C>&>>> previous;
    for (const auto& e : c) {
        auto k = key(e);
        if (!previous || !(k == *previous)) runs.emplace_back();
        runs.back().push_back(e);
        previous = std::move(k);
    }
    return runs;
}

// Consecutive runs of n elements, the last one shorter when the count is not a multiple of n.
// n = 0, outside the valid range, gives one run of everything.
template <class C>
std::vector<std::vector<Detail::Element<C>>> partition(const C& c, std::size_t n) {
    std::size_t count = 0;
    return partitionBy(c, [&count, n](const auto&) { return n == 0 ? std::size_t{0} : count++ / n; });
}

// Key → the elements with that key, in order.
template <class C, class Key>
auto groupBy(const C& c, Key key) {
    using K = std::remove_cvref_t<std::invoke_result_t<Key&, const Detail::Element<C>&>>;
    std::map<K, std::vector<Detail::Element<C>>> groups;
    for (const auto& e : c) groups[key(e)].push_back(e);
    return groups;
}

template <class C, class Predicate>
bool any(const C& c, Predicate predicate) {
    return std::any_of(std::begin(c), std::end(c), predicate);
}

// True for an empty container.
template <class C, class Predicate>
bool every(const C& c, Predicate predicate) {
    return std::all_of(std::begin(c), std::end(c), predicate);
}

// The greatest element, the last of equal ones; none when empty.
template <class C>
std::optional<Detail::Element<C>> max(const C& c) {
    std::optional<Detail::Element<C>> best;
    for (const auto& e : c) {
        if (!best || !(e < *best)) best = e;
    }
    return best;
}

// The least element, the first of equal ones; none when empty.
template <class C>
std::optional<Detail::Element<C>> min(const C& c) {
    std::optional<Detail::Element<C>> best;
    for (const auto& e : c) {
        if (!best || e < *best) best = e;
    }
    return best;
}

}  // namespace Bramble
