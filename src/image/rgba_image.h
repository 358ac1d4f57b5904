// Image bytes (PNG, or any format gdk-pixbuf reads) to plain RGBA pixels: a
// leaf that the window icon and the tray both use, with no GTK in it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace telvo::image {

// Rows top to bottom, 4 bytes per pixel, no padding.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes a PNG (or any image gdk-pixbuf reads); an image without alpha
// gains an opaque alpha channel. Fails for bytes that are no decodable image.
Result<RgbaImage> decode_rgba_image(std::string_view bytes);

}  // namespace telvo::image
