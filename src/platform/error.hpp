#pragma once
// Errors are values: every fallible operation returns Result<T>, whose error carries the
// operating system's, the parser's or the library's own description.

#include <expected>
#include <string>
#include <utility>

namespace zelmo {

struct Error {
  std::string message;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

// Description of an errno value, as strerror gives it.
std::string errno_message(int error_number);

}  // namespace zelmo

namespace zelmo::detail {
// The value of a successful Result; nothing for Result<void>.
template <typename T>
T take_value(std::expected<T, Error>& result) { return std::move(*result); }
template <typename T>
T take_value(const std::expected<T, Error>& result) { return *result; }
inline void take_value(std::expected<void, Error>&) {}
inline void take_value(const std::expected<void, Error>&) {}
}  // namespace zelmo::detail

// Propagates the error of a Result expression, else yields its value (a GNU statement
// expression, as GCC and Clang support it; __extension__ keeps -Wpedantic quiet about it).
#define ZELMO_TRY(expr)                                                       \
  __extension__({                                                             \
    auto&& zelmo_try_result_ = (expr);                                        \
    if (!zelmo_try_result_) return std::unexpected(zelmo_try_result_.error()); \
    ::zelmo::detail::take_value(zelmo_try_result_);                           \
  })
