#pragma once
// std::source_location for a clang whose standard library header leaves it
// out (the library's class needs a builtin that clang 14 lacks). The fuzz
// build puts this header in front of every source it compiles with clang, so
// that the services, whose every operation records where it was called, build
// there unchanged. With a compiler that has the builtin it adds nothing.

#if defined(__clang__) && !__has_builtin(__builtin_source_location)

#include <source_location>

namespace std {

struct source_location {
    // Default arguments are evaluated where the call stands, so each of these
    // builtins gives the place of the caller, as the library's own class does.
    static constexpr source_location current(const char* file = __builtin_FILE(),
                                             const char* function = __builtin_FUNCTION(),
                                             unsigned line = __builtin_LINE(),
                                             unsigned column = __builtin_COLUMN()) noexcept {
        source_location where;
        where.file_ = file;
        where.function_ = function;
        where.line_ = line;
        where.column_ = column;
        return where;
    }

    constexpr source_location() noexcept = default;
    constexpr unsigned line() const noexcept { return line_; }
    constexpr unsigned column() const noexcept { return column_; }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }

private:
    const char* file_ = "";
    const char* function_ = "";
    unsigned line_ = 0;
    unsigned column_ = 0;
};

}  // namespace std

#endif
