// `clipboard_image` against the display's real clipboard: an image put there
// comes back as a PNG file in Base64, anything else as null, and the wait
// for the main thread is bounded.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "../unit/base64_decode.h"
#include "../unit/command_call.h"
#include "../unit/log_capture.h"
#include "clipboard/clipboard_image.h"
#include "commands/dispatcher.h"
#include "shell/core/glib_ptr.h"
#include "webview_test_support.h"

namespace telvo::clipboard {
namespace {

using json = nlohmann::ordered_json;
using telvo::testing::base64_decode;
using namespace std::chrono_literals;

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

// A 7 by 5 image, opaque orange with one blue pixel at (2, 3).
shell::GObjectPtr<GdkPixbuf> test_image() {
  auto image =
      shell::GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 7, 5));
  gdk_pixbuf_fill(image.get(), 0xff8800ff);
  guchar* pixel = gdk_pixbuf_get_pixels(image.get()) + 3 * gdk_pixbuf_get_rowstride(image.get()) +
                  2 * gdk_pixbuf_get_n_channels(image.get());
  pixel[0] = 0x00;
  pixel[1] = 0x40;
  pixel[2] = 0xff;
  return image;
}

// The PNG's size and the colour at (2, 3) as "#rrggbb".
std::string describe_png(const std::string& png) {
  auto loader =
      shell::GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                               png.size(), nullptr) ||
      !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    return "not a PNG";
  }
  GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader.get());
  const guchar* pixel = gdk_pixbuf_get_pixels(image) + 3 * gdk_pixbuf_get_rowstride(image) +
                        2 * gdk_pixbuf_get_n_channels(image);
  char colour[8];
  g_snprintf(colour, sizeof colour, "#%02x%02x%02x", pixel[0], pixel[1], pixel[2]);
  return std::to_string(gdk_pixbuf_get_width(image)) + "x" +
         std::to_string(gdk_pixbuf_get_height(image)) + " " + colour;
}

class ClipboardImage : public ::testing::Test {
 protected:
  ClipboardImage() { register_clipboard_image_command(table_); }
  ~ClipboardImage() override { gtk_clipboard_clear(clipboard()); }

  static GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

  json call(const std::string& caller) {
    return telvo::testing::call_command(table_, app_, "clipboard_image", json::object(), caller);
  }

  shell::AppHandle app_ = shell::test::build_app();
  commands::CommandTable table_;
};

TEST_F(ClipboardImage, ImageComesBackAsPngAndTextAsNull) {
  gtk_clipboard_set_image(clipboard(), test_image().get());
  const json answer = call("crm");
  ASSERT_TRUE(answer.contains("ok") && answer["ok"].is_string()) << answer.dump();
  const std::string png = base64_decode(answer["ok"].get<std::string>());
  EXPECT_TRUE(png.starts_with(kPngSignature));
  EXPECT_EQ(describe_png(png), "7x5 #0040ff");

  gtk_clipboard_set_text(clipboard(), "yalnızca metin", -1);
  EXPECT_EQ(call("crm"), json({{"ok", nullptr}}));
  gtk_clipboard_clear(clipboard());
  EXPECT_EQ(call("tab-4"), json({{"ok", nullptr}}));
}

// The content tabs and the bar may ask; any other view is refused before the
// clipboard is read.
TEST_F(ClipboardImage, CallerCheck) {
  gtk_clipboard_set_image(clipboard(), test_image().get());
  for (const char* caller : {"crm", "chat", "mail", "tab-1", "bar"}) {
    const json answer = call(caller);
    EXPECT_TRUE(answer.contains("ok") && answer["ok"].is_string()) << caller << answer.dump();
  }
  for (const char* caller : {"main", "offline", "", "CRM", "tab", "bar "}) {
    EXPECT_EQ(call(caller), json({{"error", "yetkisiz"}})) << caller;
  }
}

// A delivered image logs its PNG's length; text on the clipboard logs
// nothing.
TEST_F(ClipboardImage, DeliveryIsLoggedWithItsLength) {
  const auto child = [this] {
    telvo::testing::run_logged("telvo_desktop=trace", [this] {
      gtk_clipboard_set_text(clipboard(), "metin", -1);
      const bool text_null = call("crm") == json({{"ok", nullptr}});
      gtk_clipboard_set_image(clipboard(), test_image().get());
      const json answer = call("crm");
      return text_null && answer["ok"].is_string();
    });
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
              telvo::testing::only_records({"DEBUG pano görseli sayfaya veriliyor bytes=[0-9]+"}));
}

// Called off the main thread while the main thread is busy, the command
// gives up after 5 seconds with null; the answer that comes later, once the
// main loop runs the queued read, goes nowhere.
TEST_F(ClipboardImage, QueuedReadThatDoesNotAnswerInTimeGivesNull) {
  gtk_clipboard_set_image(clipboard(), test_image().get());
  const auto child = [this] {
    telvo::testing::run_logged("telvo_desktop=trace", [this] {
      json answer;
      auto started = std::chrono::steady_clock::now();
      // The main thread does not iterate its loop until the call is over.
      std::thread caller([&] { answer = call("crm"); });
      caller.join();
      const auto waited = std::chrono::steady_clock::now() - started;
      // Now the queued read runs and sends its image to a channel that nobody
      // holds any more.
      bool ran = false;
      std::thread([&] { app_.post([&ran] { ran = true; }); }).join();
      shell::test::wait_until([&] { return ran; });
      return answer == json({{"ok", nullptr}}) && waited >= kClipboardWait &&
             waited < kClipboardWait + 2s;
    });
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
              telvo::testing::only_records({" WARN pano okuma zaman aşımına uğradı"}));
}

}  // namespace
}  // namespace telvo::clipboard
