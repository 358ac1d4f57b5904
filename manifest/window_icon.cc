#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "manifest/app_context.h"
#include "shell/glib_ptr.h"

namespace telvo::manifest {

std::optional<WindowIcon> decode_window_icon(std::string_view png) {
  using shell::GObjectPtr;
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  shell::ErrorPtr error;
  const bool written = gdk_pixbuf_loader_write(
      loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), error.out());
  // The loader must be closed even after a failed write.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? error.out() : nullptr);
  if (!written || !closed) return std::nullopt;

  auto pixbuf = GObjectPtr<GdkPixbuf>::ref(gdk_pixbuf_loader_get_pixbuf(loader.get()));
  if (!pixbuf) return std::nullopt;
  if (gdk_pixbuf_get_width(pixbuf.get()) != WindowIcon::kSize ||
      gdk_pixbuf_get_height(pixbuf.get()) != WindowIcon::kSize) {
    return std::nullopt;
  }
  if (!gdk_pixbuf_get_has_alpha(pixbuf.get())) {
    pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(pixbuf.get(), FALSE, 0, 0, 0));
    if (!pixbuf) return std::nullopt;
  }
  if (gdk_pixbuf_get_colorspace(pixbuf.get()) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8 ||
      gdk_pixbuf_get_n_channels(pixbuf.get()) != 4) {
    return std::nullopt;
  }

  constexpr std::size_t kRowBytes = WindowIcon::kSize * 4;
  WindowIcon icon;
  icon.width = WindowIcon::kSize;
  icon.height = WindowIcon::kSize;
  icon.rgba.resize(kRowBytes * WindowIcon::kSize);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
  for (std::size_t row = 0; row < WindowIcon::kSize; ++row) {
    std::memcpy(icon.rgba.data() + row * kRowBytes, pixels + row * stride, kRowBytes);
  }
  return icon;
}

}  // namespace telvo::manifest
