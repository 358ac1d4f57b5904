// Clipboard formats as the page channel carries them: what one end packs the
// other unpacks whole, and a cut-off or malformed request is no formats at
// all (the UI end refuses it instead of offering part of it).
#include "shell/web_process/clipboard_formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telvo::shell::web_process {
namespace {

TEST(ClipboardFormats, WhatIsPackedUnpacksWholeAndInOrder) {
  const std::string binary("\x89PNG\r\n\x1a\n\0\0\0", 11);
  for (const ClipboardFormats& formats : std::vector<ClipboardFormats>{
           {},
           {{"text/plain", ""}},
           {{"text/plain", "kalın metin"}, {"text/html", "<b>kalın</b> metin"}},
           {{"text/html", "<i>x</i>"}, {"image/png", binary}, {"text/plain", "x"}},
       }) {
    const std::string packed = pack_formats(formats);
    std::size_t size = 0;
    for (const auto& [type, data] : formats) size += packed_size(type, data);
    EXPECT_EQ(packed.size(), size);
    EXPECT_EQ(unpack_formats(packed), formats);
  }
}

TEST(ClipboardFormats, CutOffOrMalformedIsNoFormats) {
  const std::string packed = pack_formats({{"text/plain", "metin"}, {"text/html", "<b>x</b>"}});
  // Every proper prefix but the one that ends after the first format.
  const std::size_t first = packed_size("text/plain", "metin");
  for (std::size_t size = 1; size < packed.size(); ++size) {
    const auto unpacked = unpack_formats(std::string_view(packed).substr(0, size));
    if (size == first) {
      ASSERT_TRUE(unpacked.has_value());
      EXPECT_EQ(unpacked->size(), 1u);
    } else {
      EXPECT_FALSE(unpacked.has_value()) << size;
    }
  }
  // A size past the end of what came.
  std::string lying = packed;
  lying[0] = '\xff';
  EXPECT_FALSE(unpack_formats(lying).has_value());
}

}  // namespace
}  // namespace telvo::shell::web_process
