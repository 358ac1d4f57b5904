// Remembered window geometry: one JSON file in the application configuration
// folder, keyed by window label:
//
//   {"main": {"width": 1280, "height": 820, "x": 40, "y": 30,
//             "maximized": false, "visible": true, "decorated": false,
//             "fullscreen": false}}
//
// Size and position are those of the un-maximized, non-fullscreen window.
// "visible" is recorded but never acted on: whether a window shows at start
// is the set-up's decision (a start in the tray stays hidden).
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::shell {

// The kinds of state behind the facility's flag bits.
inline constexpr std::uint32_t kWindowStateSize = 1u << 0;
inline constexpr std::uint32_t kWindowStatePosition = 1u << 1;
inline constexpr std::uint32_t kWindowStateMaximized = 1u << 2;
inline constexpr std::uint32_t kWindowStateVisible = 1u << 3;
inline constexpr std::uint32_t kWindowStateDecorations = 1u << 4;
inline constexpr std::uint32_t kWindowStateFullscreen = 1u << 5;
inline constexpr std::uint32_t kWindowStateAll = 63;

// What the file holds for one window; a missing key is an absent value.
struct SavedWindow {
  std::optional<int> width;
  std::optional<int> height;
  std::optional<int> x;
  std::optional<int> y;
  std::optional<bool> maximized;
  std::optional<bool> visible;
  std::optional<bool> decorated;
  std::optional<bool> fullscreen;

  bool operator==(const SavedWindow&) const = default;
};
using SavedWindows = std::map<std::string, SavedWindow>;

// Reads the file's text. Anything that is not the layout above (bad JSON, a
// value of the wrong type or out of range) gives no saved state at all.
SavedWindows parse_window_state(std::string_view text);
std::string serialize_window_state(const SavedWindows& windows);

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// True when some monitor shows enough of the window to grab and move it: a
// part at least kMinVisibleEdge pixels wide and high (or the whole window when
// it is smaller than that).
inline constexpr int kMinVisibleEdge = 36;
bool shown_on_some_monitor(const ScreenRect& window, const std::vector<ScreenRect>& monitors);

// Main thread only.
class WindowState {
 public:
  // file: the state file, none when the configuration folder is unknown
  // (then nothing is restored or saved). flags: the kWindowState* bits that
  // are restored.
  WindowState(std::optional<std::filesystem::path> file, std::uint32_t flags);
  ~WindowState();
  WindowState(const WindowState&) = delete;
  WindowState& operator=(const WindowState&) = delete;

  // Restores the saved state of `label` onto a window that has just been
  // created (before it is shown), then saves the window's state whenever it
  // changes (coalesced), when it is destroyed and at save_all().
  void track(GtkWindow* window, std::string label);

  // Reads every tracked window and writes the file now.
  void save_all();

  const std::optional<std::filesystem::path>& file() const { return file_; }

 private:
  struct Tracked;
  static gboolean on_configure_event(GtkWidget* widget, GdkEvent* event, gpointer data);
  static gboolean on_window_state_event(GtkWidget* widget, GdkEventWindowState* event,
                                        gpointer data);
  static void on_destroy(GtkWidget* widget, gpointer data);
  static gboolean on_save_timeout(gpointer data);

  void restore(GtkWindow* window, const SavedWindow& saved) const;
  void capture(const Tracked& tracked);
  void schedule_save();
  void write();
  void untrack(Tracked* tracked);

  std::optional<std::filesystem::path> file_;
  std::uint32_t flags_;
  SavedWindows saved_;
  std::string last_written_;
  std::vector<std::unique_ptr<Tracked>> tracked_;
  guint save_timer_ = 0;
};

}  // namespace telvo::shell
