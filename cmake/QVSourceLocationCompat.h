#pragma once
// clang before 15 lacks __builtin_source_location, without which libstdc++'s <source_location>
// declares nothing. This gives std::source_location from the builtins such a clang does have;
// they take the caller's position in a default argument, as current() does (constexpr, since
// clang 14 refuses a consteval call there). Force-included by the build for such a compiler.
#include <cstdint>
#include <version>

#if defined(__clang__) && defined(__GLIBCXX__) && !__has_builtin(__builtin_source_location)
namespace std {
struct source_location {
    static constexpr source_location current(const char* file = __builtin_FILE(),
                                             const char* function = __builtin_FUNCTION(),
                                             uint_least32_t line = __builtin_LINE(),
                                             uint_least32_t column = __builtin_COLUMN()) noexcept {
        source_location where;
        where.file_ = file;
        where.function_ = function;
        where.line_ = line;
        where.column_ = column;
        return where;
    }
    constexpr source_location() noexcept = default;
    constexpr uint_least32_t line() const noexcept { return line_; }
    constexpr uint_least32_t column() const noexcept { return column_; }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }

private:
    const char* file_ = "";
    const char* function_ = "";
    uint_least32_t line_ = 0;
    uint_least32_t column_ = 0;
};
}  // namespace std
#endif
