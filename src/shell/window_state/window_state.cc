/*
 * Saves window size, position and state flags to a JSON file keyed by label, and puts them back on
 * new windows. The constructor loads and parses the file once into saved_. track() applies the
 * saved state, then connects configure, window-state and destroy handlers, each given a heap
 * Tracked record as data. Each event captures the window into saved_ and starts a single delayed
 * save. The timer, a destroy or save_all() captures every tracked window and writes the file,
 * skipping text identical to last_written_.
 */
#include "shell/window_state/window_state.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "files/whole_file.h"
#include "log/log.h"
#include "shell/core/file_write.h"
#include "shell/core/glib_ptr.h"

namespace telvo::shell {

namespace {

// Changes within this time after the first one are written together.
constexpr guint kSaveDelayMs = 400;

// A missing key leaves out untouched and counts as success. A non-integer value fails, and so does
// a value outside int range, which makes parse_window_state drop the whole file. Reading as long
// long means a value like 3000000000 is rejected instead of wrapping.
bool read_int(const nlohmann::ordered_json& object, const char* key, std::optional<int>& out) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_number_integer()) return false;
  const auto value = it->get<long long>();
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    return false;
  }
  out = static_cast<int>(value);
  return true;
}

// Same contract for booleans: an absent key is fine, a value of any other JSON type fails.
bool read_bool(const nlohmann::ordered_json& object, const char* key, std::optional<bool>& out) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// Gives the length of the intersection of two half-open spans, computing the ends in long long so
// large coordinates cannot overflow int. Example: a window at -100 with width 300 against a
// monitor at 0 with width 1920 gives start 0, end 200, result 200. Disjoint spans give 0.
int overlap(int a_start, int a_length, int b_start, int b_length) {
  const long long start = std::max<long long>(a_start, b_start);
  const long long end = std::min<long long>(static_cast<long long>(a_start) + a_length,
                                            static_cast<long long>(b_start) + b_length);
  return end > start ? static_cast<int>(end - start) : 0;
}

// A null display gives no rectangles, and then shown_on_some_monitor is false, so restore() leaves
// the position alone.
std::vector<ScreenRect> monitor_rects(GdkDisplay* display) {
  std::vector<ScreenRect> rects;
  if (!display) return rects;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    rects.push_back({geometry.x, geometry.y, geometry.width, geometry.height});
  }
  return rects;
}

}  // namespace

// Exceptions are off, so bad JSON comes back as a discarded value rather than a throw. Keys other
// than the eight known ones are ignored.
SavedWindows parse_window_state(std::string_view text) {
  const auto root = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded() || !root.is_object()) return {};
  SavedWindows windows;
  for (const auto& [label, entry] : root.items()) {
    // A single malformed entry empties the whole result; no partial state is kept.
    if (!entry.is_object()) return {};
    SavedWindow saved;
    const bool ok = read_int(entry, "width", saved.width) &&
                    read_int(entry, "height", saved.height) && read_int(entry, "x", saved.x) &&
                    read_int(entry, "y", saved.y) &&
                    read_bool(entry, "maximized", saved.maximized) &&
                    read_bool(entry, "visible", saved.visible) &&
                    read_bool(entry, "decorated", saved.decorated) &&
                    read_bool(entry, "fullscreen", saved.fullscreen);
    if (!ok) return {};
    windows.emplace(label, saved);
  }
  return windows;
}

// Only present fields are written, so absent values stay absent across a save and reload. std::map
// iterates labels in sorted order, which keeps the text stable for the comparison with
// last_written_.
std::string serialize_window_state(const SavedWindows& windows) {
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  for (const auto& [label, saved] : windows) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    if (saved.width) entry["width"] = *saved.width;
    if (saved.height) entry["height"] = *saved.height;
    if (saved.x) entry["x"] = *saved.x;
    if (saved.y) entry["y"] = *saved.y;
    if (saved.maximized) entry["maximized"] = *saved.maximized;
    if (saved.visible) entry["visible"] = *saved.visible;
    if (saved.decorated) entry["decorated"] = *saved.decorated;
    if (saved.fullscreen) entry["fullscreen"] = *saved.fullscreen;
    root[label] = std::move(entry);
  }
  return root.dump(2) + "\n";
}

// The required overlap is min(kMinVisibleEdge, size), at least 1. A window 20 wide needs 20; one
// of width 0 needs 1. Both axes must overlap the same monitor.
bool shown_on_some_monitor(const ScreenRect& window, const std::vector<ScreenRect>& monitors) {
  const int need_width = std::max(1, std::min(kMinVisibleEdge, window.width));
  const int need_height = std::max(1, std::min(kMinVisibleEdge, window.height));
  for (const auto& monitor : monitors) {
    if (overlap(window.x, window.width, monitor.x, monitor.width) >= need_width &&
        overlap(window.y, window.height, monitor.y, monitor.height) >= need_height) {
      return true;
    }
  }
  return false;
}

// The record handed to every signal handler of one window. owner lets the static callbacks reach
// this object. The unique_ptr in tracked_ keeps its address fixed while the vector grows.
struct WindowState::Tracked {
  WindowState* owner;
  GtkWindow* window;
  std::string label;
};

// With no file, or a file that cannot be read, saved_ stays empty.
WindowState::WindowState(std::optional<std::filesystem::path> file, std::uint32_t flags)
    : file_(std::move(file)), flags_(flags) {
  if (!file_) return;
  const std::optional<std::string> contents = files::read_whole_file(*file_);
  if (!contents) return;
  saved_ = parse_window_state(*contents);
  // An unchanged state is not written again; a corrupt file is replaced at
  // the first save.
  if (!saved_.empty()) last_written_ = serialize_window_state(saved_);
}

// Removing the timer and disconnecting every handler stops callbacks into this object after it is
// gone.
WindowState::~WindowState() {
  if (save_timer_ != 0) g_source_remove(save_timer_);
  for (const auto& tracked : tracked_) {
    g_signal_handlers_disconnect_by_data(tracked->window, tracked.get());
  }
}

void WindowState::track(GtkWindow* window, std::string label) {
  // Without a state file there is nothing to restore or save, so the window is not tracked at all.
  if (!file_ || !window) return;
  auto previous = std::find_if(tracked_.begin(), tracked_.end(),
                               [&](const auto& t) { return t->label == label; });
  // A label is tracked by one window at a time. The older record loses its handlers and is freed.
  if (previous != tracked_.end()) untrack(previous->get());

  if (auto it = saved_.find(label); it != saved_.end()) restore(window, it->second);

  auto tracked = std::make_unique<Tracked>(Tracked{this, window, std::move(label)});
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure_event), tracked.get());
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state_event), tracked.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), tracked.get());
  tracked_.push_back(std::move(tracked));
}

// Starts from the current size so that the position check below uses the size the window will
// really have.
void WindowState::restore(GtkWindow* window, const SavedWindow& saved) const {
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  if ((flags_ & kWindowStateSize) && saved.width && saved.height && *saved.width > 0 &&
      *saved.height > 0) {
    width = *saved.width;
    height = *saved.height;
    gtk_window_resize(window, width, height);
  }
  // The position is applied only if the window would still be grabbable there. For example,
  // coordinates saved on a monitor that is now gone are ignored.
  if ((flags_ & kWindowStatePosition) && saved.x && saved.y) {
    const ScreenRect rect{*saved.x, *saved.y, width, height};
    if (shown_on_some_monitor(rect, monitor_rects(gtk_widget_get_display(GTK_WIDGET(window))))) {
      gtk_window_move(window, *saved.x, *saved.y);
    }
  }
  if ((flags_ & kWindowStateDecorations) && saved.decorated) {
    gtk_window_set_decorated(window, *saved.decorated);
  }
  if ((flags_ & kWindowStateMaximized) && saved.maximized.value_or(false)) {
    gtk_window_maximize(window);
  }
  if ((flags_ & kWindowStateFullscreen) && saved.fullscreen.value_or(false)) {
    gtk_window_fullscreen(window);
  }
  // kWindowStateVisible: recorded, never applied; showing is set-up's call.
}

void WindowState::capture(const Tracked& tracked) {
  SavedWindow& saved = saved_[tracked.label];
  GtkWidget* widget = GTK_WIDGET(tracked.window);
  // Visibility and decorations are recorded even for a hidden window.
  saved.visible = gtk_widget_get_visible(widget) != FALSE;
  saved.decorated = gtk_window_get_decorated(tracked.window) != FALSE;
  // A hidden window keeps what was read while it was on screen.
  if (!gtk_widget_get_mapped(widget)) return;
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  // With no GdkWindow the state is empty, which reads as neither maximized nor fullscreen.
  const GdkWindowState state = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState{};
  const bool maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  const bool fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  // These are stored before the early return below, so a maximized window still records its flags
  // while keeping its earlier normal geometry.
  saved.maximized = maximized;
  saved.fullscreen = fullscreen;
  // Size and position are those of the normal window, so that un-maximizing
  // after a restart gives back what the user had.
  if (maximized || fullscreen || (state & GDK_WINDOW_STATE_TILED) != 0) return;
  int width = 0;
  int height = 0;
  gtk_window_get_size(tracked.window, &width, &height);
  int x = 0;
  int y = 0;
  gtk_window_get_position(tracked.window, &x, &y);
  saved.width = width;
  saved.height = height;
  saved.x = x;
  saved.y = y;
}

// Only the first change starts the timer. Later changes go into saved_ and are written when it
// fires, 400 ms after that first change.
void WindowState::schedule_save() {
  if (save_timer_ != 0) return;
  save_timer_ = g_timeout_add(kSaveDelayMs, on_save_timeout, this);
}

// The pending timer is cancelled because this write covers it.
void WindowState::save_all() {
  if (save_timer_ != 0) {
    g_source_remove(save_timer_);
    save_timer_ = 0;
  }
  for (const auto& tracked : tracked_) capture(*tracked);
  write();
}

void WindowState::write() {
  if (!file_) return;
  std::string text = serialize_window_state(saved_);
  if (text == last_written_) return;
  const auto folder = file_->parent_path();
  // The folder is created with owner-only permissions. A failure is logged, and saved_ still holds
  // the state for the next try.
  if (!folder.empty() && g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    TELVO_WARN(log::kTargetWindow, "pencere durumu kaydedilemedi", {"error", g_strerror(errno)});
    return;
  }
  if (auto written = replace_file(folder, file_->filename().string(), text); !written) {
    TELVO_WARN(log::kTargetWindow, "pencere durumu kaydedilemedi", {"error", written.error()});
    return;
  }
  // last_written_ is updated only after a successful write, so a failed write is retried on the
  // next save even with unchanged state.
  last_written_ = std::move(text);
}

void WindowState::untrack(Tracked* tracked) {
  // Handlers are disconnected before the erase, because the erase frees the record they receive as
  // data.
  g_signal_handlers_disconnect_by_data(tracked->window, tracked);
  std::erase_if(tracked_, [tracked](const auto& t) { return t.get() == tracked; });
}

gboolean WindowState::on_configure_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* tracked = static_cast<Tracked*>(data);
  tracked->owner->capture(*tracked);
  tracked->owner->schedule_save();
  // FALSE lets other handlers and GTK's default handling see the event too.
  return FALSE;
}

gboolean WindowState::on_window_state_event(GtkWidget*, GdkEventWindowState*, gpointer data) {
  auto* tracked = static_cast<Tracked*>(data);
  tracked->owner->capture(*tracked);
  tracked->owner->schedule_save();
  return FALSE;
}

void WindowState::on_destroy(GtkWidget*, gpointer data) {
  auto* tracked = static_cast<Tracked*>(data);
  WindowState* owner = tracked->owner;
  // GTK hides a window before it emits "destroy", so the state read while it
  // was alive (visibility included) is what gets written.
  owner->untrack(tracked);
  owner->save_all();
}

gboolean WindowState::on_save_timeout(gpointer data) {
  auto* self = static_cast<WindowState*>(data);
  // Cleared before save_all so that it does not remove the source now running. G_SOURCE_REMOVE
  // ends this one-shot timer.
  self->save_timer_ = 0;
  self->save_all();
  return G_SOURCE_REMOVE;
}

}  // namespace telvo::shell
