// The shell's tray icons: an icon with an id, a tooltip, an image and a menu
// of items, check items, separators and submenus, each item with an id. They
// are shown through the AppIndicator library (StatusNotifierItem with a
// dbusmenu menu), loaded when the first icon is built: the program does not
// need it to start.
//
//   TrayBuilder builder("main");
//   builder.tooltip("Telvo Desktop").menu(entries).on_menu_event(on_menu);
//   if (auto built = builder.build(app); !built) log(built.error());
//   ...
//   set_tray_tooltip(app, "main", "Telvo Desktop — 5 okunmamış");
//
// Main thread only, except where said otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "shell/core/application.h"

namespace telvo::shell {

// Straight (not premultiplied) RGBA, rows top to bottom, 4 bytes per pixel.
struct TrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  friend bool operator==(const TrayImage&, const TrayImage&) = default;
};

// Decodes PNG bytes; none when they are no image.
std::optional<TrayImage> decode_tray_image(std::string_view png);

struct TrayMenuEntry {
  enum class Kind { Item, CheckItem, Separator, Submenu };

  Kind kind = Kind::Item;
  std::string id;
  std::string label;
  bool checked = false;                // check items
  std::vector<TrayMenuEntry> entries;  // submenus

  static TrayMenuEntry item(std::string id, std::string label);
  static TrayMenuEntry check_item(std::string id, std::string label, bool checked);
  static TrayMenuEntry separator();
  static TrayMenuEntry submenu(std::string id, std::string label,
                               std::vector<TrayMenuEntry> entries);
};

enum class TrayButton { Left, Right, Middle };
enum class TrayButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };

  Kind kind = Kind::Click;
  TrayButton button = TrayButton::Left;
  TrayButtonState state = TrayButtonState::Up;
};

// Called on the main thread with the clicked item's id.
using TrayMenuHandler = std::function<void(AppHandle, const std::string& id)>;
using TrayIconHandler = std::function<void(AppHandle, const TrayIconEvent& event)>;

class TrayBuilder {
 public:
  explicit TrayBuilder(std::string id);

  TrayBuilder& tooltip(std::string text);
  TrayBuilder& icon(TrayImage image);
  TrayBuilder& menu(std::vector<TrayMenuEntry> entries);
  TrayBuilder& menu_on_left_click(bool on);
  TrayBuilder& on_menu_event(TrayMenuHandler handler);
  // The indicator library opens the menu itself on a click and reports no
  // clicks, presses or pointer moves of the icon: with it neither the
  // left-click choice nor this handler ever comes into play. They are kept
  // for a presentation that reports them.
  TrayBuilder& on_icon_event(TrayIconHandler handler);

  // Loads the indicator library, builds the menu and registers the icon
  // with the application for the rest of the run. An error text when the
  // library cannot be loaded, the id is empty or taken, the image cannot be
  // handed over, or the call is not on the main thread.
  Result<void> build(const AppHandle& app);

 private:
  std::string id_;
  std::string tooltip_;
  std::optional<TrayImage> icon_;
  std::vector<TrayMenuEntry> menu_;
  bool menu_on_left_click_ = true;
  TrayMenuHandler on_menu_;
  TrayIconHandler on_icon_;
};

// Whether a tray icon with this id was built.
bool has_tray(const AppHandle& app, std::string_view id);

// Sets the icon's image; none shows no image. The indicator takes images as
// files: they are written to a private folder in the runtime folder.
Result<void> set_tray_icon(const AppHandle& app, std::string_view id,
                           const std::optional<TrayImage>& image);

Result<void> set_tray_tooltip(const AppHandle& app, std::string_view id, std::string_view text);

// The name of a tray image's file: the same pixels give the same name.
std::string tray_image_file_name(std::string_view id, const TrayImage& image);

}  // namespace telvo::shell
