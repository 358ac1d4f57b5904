/*
 * Turns PNG bytes into a window icon, refusing any image that fails to decode or is not exactly
 * WindowIcon::kSize wide and high.
 */
#include "image/rgba_image.h"
#include "manifest/app_context.h"

namespace telvo::manifest {

std::optional<WindowIcon> decode_window_icon(std::string_view png) {
  auto image = image::decode_rgba_image(png);
  if (!image || image->width != WindowIcon::kSize || image->height != WindowIcon::kSize) {
    return std::nullopt;
  }
  WindowIcon icon;
  icon.width = image->width;
  icon.height = image->height;
  icon.rgba = std::move(image->rgba);
  return icon;
}

}  // namespace telvo::manifest
