// Decodes what the program sends as Base64, with libsodium's own decoder, so
// a test checks the program's encoding against an independent one.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstddef>
#include <string>

namespace telvo::testing {

// The bytes of padded standard Base64 text; a failed expectation when the
// text is not that.
inline std::string base64_decode(const std::string& text) {
  std::string bytes(text.size(), '\0');
  std::size_t size = 0;
  EXPECT_EQ(
      sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0)
      << "not padded standard Base64";
  bytes.resize(size);
  return bytes;
}

}  // namespace telvo::testing
