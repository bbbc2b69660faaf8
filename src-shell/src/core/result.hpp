// Errors are values: every fallible operation of the agent returns a value or the error text that
// is shown to the page unchanged.
#pragma once

#include <expected>
#include <string>

namespace corvanta {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace corvanta
