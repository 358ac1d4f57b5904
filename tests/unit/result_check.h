// Reading a Result in tests as optionals: its value or its error text.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"

namespace telvo::testing {

// The failure's text; none on success.
inline std::optional<std::string> error_of(const Result<void>& result) {
  if (result) return std::nullopt;
  return result.error();
}

template <typename T>
std::optional<std::string> error_of(const Result<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

// The value; none on failure.
template <typename T>
std::optional<T> value_of(const Result<T>& result) {
  return result;
}

}  // namespace telvo::testing
