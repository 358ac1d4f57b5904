/*
 * Encodes bytes as standard padded Base64 with libsodium, then drops the trailing NUL that
 * libsodium writes.
 */
#include "encoding/base64.h"

#include <sodium.h>

namespace telvo::encoding {

std::string base64_encode(std::string_view bytes) {
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
  // The length macro counts room for that NUL: for 3 bytes it is 4 + 1 = 5, and the text keeps 4
  // characters.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), kVariant);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

}  // namespace telvo::encoding
