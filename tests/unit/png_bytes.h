// The PNG file of a pixbuf, for tests that decode images.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>

#include "shell/core/glib_ptr.h"

namespace telvo {

inline std::string png_bytes(GdkPixbuf* pixbuf) {
  gchar* buffer = nullptr;
  gsize size = 0;
  shell::ErrorPtr error;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", error.out(), nullptr))
      << error.message();
  shell::GCharPtr owned(buffer);
  return std::string(buffer, size);
}

}  // namespace telvo
