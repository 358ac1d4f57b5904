/*
 * Shows tray icons through the AppIndicator library, which is loaded with dlopen on the first
 * build and then kept for the whole run, including when loading fails. `TrayBuilder` collects the
 * settings. `build` checks the thread and the id, makes a private folder under the user runtime
 * folder, builds the GTK menu, creates a `TrayIcon` and stores it in `AppShared::trays`. The later
 * by-id operations look icons up there. Images reach the indicator only as PNG files named by a
 * hash of their pixels, given as icon names with that folder as the theme path.
 */
#include "shell/tray/tray.h"

#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <utility>

#include "files/private_folder.h"
#include "image/rgba_image.h"
#include "log/log.h"
#include "shell/core/app_shared.h"
#include "shell/core/file_write.h"
#include "shell/core/glib_ptr.h"

namespace telvo::shell {

// --- The indicator library, loaded at run time ------------------------------------

namespace {

constexpr char kIndicatorLibrary[] = "libayatana-appindicator3.so.1";
// The library's enumerations, as its interface fixes them.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

// A table of function pointers filled by `load_indicator_library`. The theme-path setter and the
// title setter share the `SetText` signature.
struct IndicatorLibrary {
  using New = GObject* (*)(const gchar* id, const gchar* icon_name, int category,
                           const gchar* icon_theme_path);
  using SetStatus = void (*)(GObject* indicator, int status);
  using SetIconFull = void (*)(GObject* indicator, const gchar* icon_name, const gchar* icon_desc);
  using SetText = void (*)(GObject* indicator, const gchar* text);
  using SetMenu = void (*)(GObject* indicator, GtkMenu* menu);

  New new_with_path = nullptr;
  SetStatus set_status = nullptr;
  SetIconFull set_icon_full = nullptr;
  SetText set_icon_theme_path = nullptr;
  SetText set_title = nullptr;
  SetMenu set_menu = nullptr;
};

// The && chain at the caller stops at the first missing symbol, so `error` names that symbol only.
template <typename Fn>
bool load_symbol(void* handle, const char* name, Fn& slot, std::string& error) {
  slot = reinterpret_cast<Fn>(dlsym(handle, name));
  if (!slot) error = std::string("AppIndicator kitaplığında eksik işlev: ") + name;
  return slot != nullptr;
}

Result<const IndicatorLibrary*> load_indicator_library() {
  // A single static table filled in place. The address returned is valid for the rest of the run.
  static IndicatorLibrary library;
  std::string error;
  // RTLD_NOW resolves everything at this point, so a broken library fails here and not on first
  // use.
  void* handle = dlopen(kIndicatorLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return fail(std::string("AppIndicator kitaplığı yüklenemedi: ") +
                (why ? why : kIndicatorLibrary));
  }
  if (load_symbol(handle, "app_indicator_new_with_path", library.new_with_path, error) &&
      load_symbol(handle, "app_indicator_set_status", library.set_status, error) &&
      load_symbol(handle, "app_indicator_set_icon_full", library.set_icon_full, error) &&
      load_symbol(handle, "app_indicator_set_icon_theme_path", library.set_icon_theme_path,
                  error) &&
      load_symbol(handle, "app_indicator_set_title", library.set_title, error) &&
      load_symbol(handle, "app_indicator_set_menu", library.set_menu, error)) {
    return &library;
  }
  return fail(error);
}

// Loaded once for the whole run; the library stays loaded (its types are
// registered with GObject and cannot be unloaded).
Result<const IndicatorLibrary*> indicator_library() {
  // Initialised once. A failed load is cached as well, so later builds get the same error without
  // trying again.
  static const Result<const IndicatorLibrary*> loaded = load_indicator_library();
  return loaded;
}

// FNV-1a, 64 bits: names an image's file by its pixels.
std::uint64_t image_hash(const TrayImage& image) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  auto mix = [&hash](std::uint8_t byte) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  };
  // Width and height are each mixed as four bytes, low byte first; for example, width 16 gives
  // 0x10, 0, 0, 0. This way a 2×1 and a 1×2 image with the same bytes hash differently.
  for (int value : {image.width, image.height}) {
    for (int shift = 0; shift < 32; shift += 8) mix(static_cast<std::uint8_t>(value >> shift));
  }
  for (std::uint8_t byte : image.rgba) mix(byte);
  return hash;
}

bool image_is_whole(const TrayImage& image) {
  // The width is widened before multiplying. For example, 16×16 needs exactly 1024 bytes.
  return image.width > 0 && image.height > 0 &&
         image.rgba.size() == static_cast<std::size_t>(image.width) * image.height * 4;
}

Result<std::string> encode_png(const TrayImage& image) {
  if (!image_is_whole(image)) return fail("tepsi resmi eksik");
  // The pixbuf reads from a copy of the pixels: straight RGBA with alpha, 8 bits per channel, and
  // each row 4 × width bytes.
  GBytesPtr bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4));
  gchar* buffer = nullptr;
  gsize size = 0;
  ErrorPtr error;
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", error.out(), nullptr)) {
    return fail("tepsi resmi kodlanamadı: " + error.message());
  }
  // The buffer belongs to GLib, so it is copied into the result and then freed with g_free.
  std::string png(buffer, size);
  g_free(buffer);
  return png;
}

}  // namespace

// --- Images -------------------------------------------------------------------------

std::optional<TrayImage> decode_tray_image(std::string_view png) {
  auto decoded = image::decode_rgba_image(png);
  if (!decoded) return std::nullopt;
  return TrayImage{decoded->width, decoded->height, std::move(decoded->rgba)};
}

std::string tray_image_file_name(std::string_view id, const TrayImage& image) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(image_hash(image)));
  return "tray-" + std::string(id) + "-" + hex + ".png";
}

// --- Menu entries ---------------------------------------------------------------------

TrayMenuEntry TrayMenuEntry::item(std::string id, std::string label) {
  // Aggregate order is kind, id, label, checked, entries. Only check items and submenus set the
  // last two.
  return {Kind::Item, std::move(id), std::move(label), false, {}};
}

TrayMenuEntry TrayMenuEntry::check_item(std::string id, std::string label, bool checked) {
  return {Kind::CheckItem, std::move(id), std::move(label), checked, {}};
}

TrayMenuEntry TrayMenuEntry::separator() { return {Kind::Separator, {}, {}, false, {}}; }

TrayMenuEntry TrayMenuEntry::submenu(std::string id, std::string label,
                                     std::vector<TrayMenuEntry> entries) {
  return {Kind::Submenu, std::move(id), std::move(label), false, std::move(entries)};
}

// --- The tray icon ----------------------------------------------------------------------

class TrayIcon {
 public:
  // `library` is the static table from `indicator_library`, so the reference never dangles.
  TrayIcon(std::string id, const IndicatorLibrary& library, std::filesystem::path image_folder)
      : id_(std::move(id)), library_(library), image_folder_(std::move(image_folder)) {}

  ~TrayIcon() {
    // `menu_` holds the reference taken by `g_object_ref_sink`. The widget is destroyed first,
    // then that reference is dropped.
    if (menu_) gtk_widget_destroy(menu_);
    if (menu_) g_object_unref(menu_);
  }

  const std::string& id() const { return id_; }

  Result<void> create(const std::string& indicator_id, const std::string& tooltip,
                      const std::optional<TrayImage>& image) {
    // With no image the icon name stays empty. The file has to exist before the indicator is
    // created, because creation takes the name.
    std::string icon_name;
    if (image) {
      auto written = write_image(*image);
      if (!written) return written.failure();
      icon_name = *written;
    }
    const std::string folder = image_folder_.string();
    indicator_ = GObjectPtr<GObject>::adopt(library_.new_with_path(
        indicator_id.c_str(), icon_name.c_str(), kCategoryApplicationStatus, folder.c_str()));
    if (!indicator_) return fail("tepsi ikonu oluşturulamadı");
    // Needs `indicator_`, so it must come after creation.
    set_tooltip(tooltip);
    library_.set_status(indicator_.get(), kStatusActive);
    return {};
  }

  void attach_menu(GtkWidget* menu) {
    // Sinking the floating reference from `gtk_menu_new` makes this object the owner.
    // `gtk_widget_show_all` is needed because GTK 3 widgets start hidden.
    menu_ = GTK_WIDGET(g_object_ref_sink(menu));
    gtk_widget_show_all(menu_);
    library_.set_menu(indicator_.get(), GTK_MENU(menu_));
  }

  Result<void> set_image(const std::optional<TrayImage>& image) {
    std::string icon_name;
    if (image) {
      auto written = write_image(*image);
      if (!written) return written.failure();
      icon_name = *written;
    }
    // The current tooltip is passed as the icon description. An absent image passes an empty name.
    library_.set_icon_full(indicator_.get(), icon_name.c_str(), tooltip_.c_str());
    return {};
  }

  void set_tooltip(std::string_view text) {
    tooltip_ = std::string(text);
    // The indicator has no tooltip of its own: hosts show its title.
    library_.set_title(indicator_.get(), tooltip_.c_str());
  }

 private:
  // Writes the image into the private folder (unless the same pixels are
  // there already) and gives the icon name that finds it there.
  Result<std::string> write_image(const TrayImage& image) {
    // The same pixels give the same name, so an unchanged image reuses its file. If `exists`
    // returns an error it counts as missing, and the file is written again.
    const std::string file = tray_image_file_name(id_, image);
    const std::filesystem::path path = image_folder_ / file;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
      auto png = encode_png(image);
      if (!png) return png.failure();
      if (auto written = write_file_whole(image_folder_, file, *png); !written) {
        return written.failure();
      }
    }
    // The indicator looks names up in the theme path without the extension; for example,
    // "tray-main-<16 hex digits>.png" becomes "tray-main-<16 hex digits>".
    return std::filesystem::path(file).stem().string();
  }

  std::string id_;
  const IndicatorLibrary& library_;
  std::filesystem::path image_folder_;
  GObjectPtr<GObject> indicator_;
  GtkWidget* menu_ = nullptr;
  std::string tooltip_;
};

namespace {

// One menu item's click, bound to its id.
struct ItemBinding {
  // A weak reference, so a click that arrives after the application's shared state is gone does
  // nothing.
  std::weak_ptr<AppShared> app;
  std::string id;
  // Shared by every item of one build, so the handler is stored once.
  std::shared_ptr<TrayMenuHandler> handler;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  const auto& binding = *static_cast<ItemBinding*>(data);
  auto shared = binding.app.lock();
  // An empty handler ignores clicks.
  if (!shared || !*binding.handler) return;
  try {
    (*binding.handler)(AppHandle(shared), binding.id);
  } catch (const std::exception& e) {
    TELVO_ERROR(log::kTargetTray, "tepsi menü olayı işlenemedi", {"error", e.what()});
  } catch (...) {
    TELVO_ERROR(log::kTargetTray, "tepsi menü olayı işlenemedi", {"error", "bilinmeyen"});
  }
}

// Called when the signal handler goes away, for example when the item is finalised. Each binding
// is freed exactly once this way.
void release_binding(gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); }

Result<GtkWidget*> build_menu(const std::vector<TrayMenuEntry>& entries,
                              const std::weak_ptr<AppShared>& app,
                              const std::shared_ptr<TrayMenuHandler>& handler) {
  GtkWidget* menu = gtk_menu_new();
  for (const TrayMenuEntry& entry : entries) {
    GtkWidget* item = nullptr;
    switch (entry.kind) {
      case TrayMenuEntry::Kind::Separator:
        item = gtk_separator_menu_item_new();
        break;
      case TrayMenuEntry::Kind::CheckItem:
        item = gtk_check_menu_item_new_with_label(entry.label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
        break;
      case TrayMenuEntry::Kind::Item:
        item = gtk_menu_item_new_with_label(entry.label.c_str());
        break;
      case TrayMenuEntry::Kind::Submenu: {
        auto submenu = build_menu(entry.entries, app, handler);
        // Destroying the parent menu also destroys the items already appended. This applies to the
        // missing-item case below too.
        if (!submenu) {
          gtk_widget_destroy(menu);
          return submenu.failure();
        }
        item = gtk_menu_item_new_with_label(entry.label.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), *submenu);
        break;
      }
    }
    if (!item) {
      gtk_widget_destroy(menu);
      return fail("tepsi menü öğesi oluşturulamadı: " + entry.id);
    }
    // Only plain items and check items get a click binding. Separators and submenu headers report
    // nothing.
    if (entry.kind == TrayMenuEntry::Kind::Item || entry.kind == TrayMenuEntry::Kind::CheckItem) {
      g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate),
                            new ItemBinding{app, entry.id, handler}, release_binding,
                            GConnectFlags{});
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  return menu;
}

// A linear search over all built icons. Ids are unique because `build` refuses duplicates.
TrayIcon* find_tray(AppShared& shared, std::string_view id) {
  for (const auto& tray : shared.trays) {
    if (tray->id() == id) return tray.get();
  }
  return nullptr;
}

constexpr char kNotOnMainThread[] = "tepsi işlemi ana iş parçacığı dışında çağrıldı";

}  // namespace

// --- Builder ------------------------------------------------------------------------------

TrayBuilder::TrayBuilder(std::string id) : id_(std::move(id)) {}

TrayBuilder& TrayBuilder::tooltip(std::string text) {
  tooltip_ = std::move(text);
  return *this;
}

TrayBuilder& TrayBuilder::icon(TrayImage image) {
  icon_ = std::move(image);
  return *this;
}

TrayBuilder& TrayBuilder::menu(std::vector<TrayMenuEntry> entries) {
  menu_ = std::move(entries);
  return *this;
}

TrayBuilder& TrayBuilder::menu_on_left_click(bool on) {
  menu_on_left_click_ = on;
  return *this;
}

TrayBuilder& TrayBuilder::on_menu_event(TrayMenuHandler handler) {
  on_menu_ = std::move(handler);
  return *this;
}

TrayBuilder& TrayBuilder::on_icon_event(TrayIconHandler handler) {
  on_icon_ = std::move(handler);
  return *this;
}

// Every check runs before any side effect, so a refused build leaves nothing behind.
Result<void> TrayBuilder::build(const AppHandle& app) {
  AppShared& shared = *app.shared();
  if (!shared.on_main_thread()) return fail(kNotOnMainThread);
  if (id_.empty()) return fail("tepsi ikonu kimliği boş");
  if (find_tray(shared, id_)) return fail("tepsi ikonu kimliği zaten kullanılıyor: " + id_);
  auto library = indicator_library();
  if (!library) return library.failure();

  const gchar* runtime = g_get_user_runtime_dir();
  if (!runtime || !*runtime) return fail("çalışma klasörü bulunamadı");
  // For example, `<runtime>/com.example.app/tray` when the identifier is "com.example.app".
  const std::filesystem::path folder =
      std::filesystem::path(runtime) / shared.context.identifier() / "tray";
  if (auto made = files::make_private_folder(folder); !made) return made.failure();

  // The handler is copied, so later changes to the builder do not affect a built icon.
  auto handler = std::make_shared<TrayMenuHandler>(on_menu_);
  auto menu = build_menu(menu_, shared.weak_from_this(), handler);
  if (!menu) return menu.failure();

  auto tray = std::make_shared<TrayIcon>(id_, **library, folder);
  // For example, identifier "com.example.app" and id "main" give "com.example.app-main".
  const std::string indicator_id = shared.context.identifier() + "-" + id_;
  if (auto created = tray->create(indicator_id, tooltip_, icon_); !created) {
    // The menu is still floating and unowned, so it must be destroyed here or it leaks.
    gtk_widget_destroy(*menu);
    return created.failure();
  }
  tray->attach_menu(*menu);
  // The icon is kept for the rest of the run. Nothing in this file removes it.
  shared.trays.push_back(std::move(tray));
  return {};
}

// --- Operations by id -------------------------------------------------------------------

bool has_tray(const AppHandle& app, std::string_view id) {
  AppShared& shared = *app.shared();
  // Off the main thread this answers false instead of reporting an error.
  return shared.on_main_thread() && find_tray(shared, id) != nullptr;
}

Result<void> set_tray_icon(const AppHandle& app, std::string_view id,
                           const std::optional<TrayImage>& image) {
  AppShared& shared = *app.shared();
  if (!shared.on_main_thread()) return fail(kNotOnMainThread);
  TrayIcon* tray = find_tray(shared, id);
  if (!tray) return fail("tepsi ikonu bulunamadı: " + std::string(id));
  return tray->set_image(image);
}

Result<void> set_tray_tooltip(const AppHandle& app, std::string_view id, std::string_view text) {
  AppShared& shared = *app.shared();
  if (!shared.on_main_thread()) return fail(kNotOnMainThread);
  TrayIcon* tray = find_tray(shared, id);
  if (!tray) return fail("tepsi ikonu bulunamadı: " + std::string(id));
  tray->set_tooltip(text);
  return {};
}

}  // namespace telvo::shell
