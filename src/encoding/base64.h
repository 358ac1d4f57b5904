// Base64 text of bytes, as files and images travel to pages: the standard
// alphabet with "=" padding.
#pragma once

#include <string>
#include <string_view>

namespace telvo::encoding {

std::string base64_encode(std::string_view bytes);

}  // namespace telvo::encoding
