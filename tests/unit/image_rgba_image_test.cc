#include "image/rgba_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "png_bytes.h"
#include "result_check.h"
#include "shell/core/glib_ptr.h"

namespace telvo::image {
namespace {

using Pixels = std::vector<std::uint8_t>;

// A PNG of width x height whose pixel (x, y) is {x * 40, y * 40, x + y, 200}
// (the alpha dropped when the image has none), so each pixel tells where it is.
std::string positional_png(int width, int height, bool alpha) {
  auto pixbuf = shell::GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height));
  const int channels = gdk_pixbuf_get_n_channels(pixbuf.get());
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      guint8* p = pixels + y * stride + x * channels;
      p[0] = static_cast<guint8>(x * 40);
      p[1] = static_cast<guint8>(y * 40);
      p[2] = static_cast<guint8>(x + y);
      if (alpha) p[3] = 200;
    }
  }
  return png_bytes(pixbuf.get());
}

Pixels expected_pixels(int width, int height, std::uint8_t alpha) {
  Pixels out;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      out.insert(out.end(), {static_cast<std::uint8_t>(x * 40), static_cast<std::uint8_t>(y * 40),
                             static_cast<std::uint8_t>(x + y), alpha});
    }
  }
  return out;
}

TEST(RgbaImage, RowsTopToBottomFourBytesAPixel) {
  struct Case {
    int width, height;
    bool alpha;
    std::uint8_t expected_alpha;
  };
  // Widths of 3 and 5 give an RGB image rows padded to four bytes in memory,
  // which the decoded image must not carry.
  for (const Case c : {Case{3, 2, true, 200}, Case{3, 2, false, 255}, Case{5, 4, false, 255},
                       Case{1, 6, true, 200}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " alpha=" << c.alpha);
    const auto image =
        telvo::testing::value_of(decode_rgba_image(positional_png(c.width, c.height, c.alpha)));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->rgba, expected_pixels(c.width, c.height, c.expected_alpha));
  }
}

TEST(RgbaImage, BytesThatAreNoImageFail) {
  const std::string png = positional_png(4, 4, true);
  for (const std::string& bytes :
       {std::string(), std::string("not a png"), png.substr(0, 8), png.substr(0, png.size() / 2)}) {
    SCOPED_TRACE(bytes.size());
    EXPECT_EQ(telvo::testing::error_of(decode_rgba_image(bytes)), "görüntü çözülemedi");
  }
}

}  // namespace
}  // namespace telvo::image
