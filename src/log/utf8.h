// The little UTF-8 knowledge the logging needs: validating a TELVO_LOG value
// and walking text for the quoted form.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace telvo::log {

// Decodes the code point that starts at text[pos] and advances pos past it.
// On an invalid sequence (bad lead or continuation byte, overlong form,
// surrogate, beyond U+10FFFF, cut short) returns nothing and advances pos by
// one byte.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

bool is_valid_utf8(std::string_view text);

}  // namespace telvo::log
