#include "image/rgba_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <memory>

namespace telvo::image {

namespace {

// This leaf sits below the shell, so it cannot use the shell's GObject
// handles: an owner of its own for the loader and the pixbufs.
struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

}  // namespace

Result<RgbaImage> decode_rgba_image(std::string_view bytes) {
  Owned<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  // The loader's error texts are not passed on: a failure is "görüntü çözülemedi".
  const bool written = gdk_pixbuf_loader_write(
      loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  // The loader must be closed even after a failed write.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!written || !closed) return fail("görüntü çözülemedi");

  GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!loaded) return fail("görüntü çözülemedi");
  Owned<GdkPixbuf> pixbuf(GDK_PIXBUF(g_object_ref(loaded)));
  if (!gdk_pixbuf_get_has_alpha(pixbuf.get())) {
    pixbuf.reset(gdk_pixbuf_add_alpha(pixbuf.get(), FALSE, 0, 0, 0));
    if (!pixbuf) return fail("görüntü çözülemedi");
  }
  if (gdk_pixbuf_get_colorspace(pixbuf.get()) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8 ||
      gdk_pixbuf_get_n_channels(pixbuf.get()) != 4) {
    return fail("görüntü biçimi desteklenmiyor");
  }

  RgbaImage image;
  image.width = gdk_pixbuf_get_width(pixbuf.get());
  image.height = gdk_pixbuf_get_height(pixbuf.get());
  const auto row_bytes = static_cast<std::size_t>(image.width) * 4;
  image.rgba.resize(row_bytes * static_cast<std::size_t>(image.height));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
  for (std::size_t row = 0; row < static_cast<std::size_t>(image.height); ++row) {
    std::memcpy(image.rgba.data() + row * row_bytes, pixels + row * stride, row_bytes);
  }
  return image;
}

}  // namespace telvo::image
