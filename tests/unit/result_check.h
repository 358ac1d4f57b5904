// Reading a Result<void> in tests as an optional error text.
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

}  // namespace telvo::testing
