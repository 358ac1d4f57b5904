#include "encoding/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace telvo::encoding {
namespace {

struct Case {
  std::string bytes;
  std::string text;
};

TEST(Base64, StandardAlphabetWithPadding) {
  const Case cases[] = {
      // RFC 4648, section 10.
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      // The last two letters are "+" and "/", not the URL-safe "-" and "_";
      // NUL bytes are data.
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("\0\0", 2), "AAA="},
      {"\x89PNG\r\n\x1a\n", "iVBORw0KGgo="},
  };
  for (const Case& c : cases) EXPECT_EQ(base64_encode(c.bytes), c.text) << c.text;
}

}  // namespace
}  // namespace telvo::encoding
