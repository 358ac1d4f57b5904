// The window-state facility on real GTK windows under Xvfb (no window
// manager, so the X server applies sizes and positions exactly).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "manifest/app_context.h"
#include "shell/core/application.h"
#include "shell/window_state/window_state.h"

namespace telvo::shell {
namespace {

// Runs the default main context until `done` holds or the time is up.
bool spin_until(const std::function<bool()>& done, int timeout_ms = 5000) {
  // The deadline is fixed once, so the timeout bounds the whole wait however many times `done` is
  // checked; the default of 5000 ms gives five seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A non-blocking iteration returns FALSE once nothing is pending, so this drains every queued
    // event and source before `done` is checked again.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // The short sleep keeps the loop from spinning hard while the X server has not yet answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A file that does not exist gives an empty string here rather than an exception.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::pair<int, int> window_size(GtkWindow* window) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  return {width, height};
}

std::pair<int, int> window_position(GtkWindow* window) {
  int x = 0;
  int y = 0;
  gtk_window_get_position(window, &x, &y);
  return {x, y};
}

class ShellWindowStateTest : public testing::Test {
 protected:
  void SetUp() override {
    // The state file is placed under the configuration folder named by XDG_CONFIG_HOME, and
    // removing it first means each test starts with no saved state.
    state_file_ = std::filesystem::path(g_getenv("XDG_CONFIG_HOME")) /
                  "com.kestrova.telvo.desktop" / ".window-state.json";
    std::filesystem::remove(state_file_);
  }
  void TearDown() override {
    for (GtkWidget* window : windows_) gtk_widget_destroy(window);
    spin_until([] { return true; });
    std::filesystem::remove(state_file_);
  }

  AppHandle build_app() {
    Builder builder;
    // The builder is given the file name and kWindowStateAll, and
    // FileLivesInTheApplicationConfigurationFolder checks that this name resolves to
    // `state_file_`.
    builder.window_state(".window-state.json", kWindowStateAll);
    auto built = builder.build(manifest::app_context(manifest::embedded_asset_table()), 0, nullptr);
    // A failed build is recorded as a test failure carrying the builder's error text.
    if (!built) ADD_FAILURE() << built.error();
    return std::move(*built);
  }

  // A new, hidden window with a default size, as the shell creates them.
  GtkWindow* new_window(int width = 400, int height = 300) {
    // The default size only sets the first size the window takes, so a size restored by track()
    // before the show wins over it.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    windows_.push_back(window);
    return GTK_WINDOW(window);
  }

  void destroy(GtkWindow* window) {
    // Erasing the window from `windows_` first keeps TearDown from destroying it a second time.
    std::erase(windows_, GTK_WIDGET(window));
    gtk_widget_destroy(GTK_WIDGET(window));
  }

  void write_state(const std::string& text) {
    std::filesystem::create_directories(state_file_.parent_path());
    // The temporary stream truncates the file and is closed at the end of this statement, so the
    // text is on disk before the next line runs.
    std::ofstream(state_file_) << text;
  }

  SavedWindow saved(const std::string& label) {
    auto windows = parse_window_state(read_file(state_file_));
    auto it = windows.find(label);
    // A label absent from the file yields a default SavedWindow, so checks on it compare against
    // default field values instead of failing to find it.
    return it == windows.end() ? SavedWindow{} : it->second;
  }

  std::filesystem::path state_file_;
  std::vector<GtkWidget*> windows_;
};

TEST_F(ShellWindowStateTest, FileLivesInTheApplicationConfigurationFolder) {
  AppHandle app = build_app();
  ASSERT_TRUE(app.window_state().file());
  EXPECT_EQ(*app.window_state().file(), state_file_);
}

TEST_F(ShellWindowStateTest, SizeIsSavedOnChangeAndRestoredInANewRun) {
  {
    AppHandle app = build_app();
    GtkWindow* window = new_window();
    // Tracking starts before the show, as the shell does, so a saved size or place can be applied
    // before the window is mapped.
    app.window_state().track(window, "main");
    gtk_widget_show(GTK_WIDGET(window));
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    gtk_window_resize(window, 700, 500);
    ASSERT_TRUE(spin_until([&] { return window_size(window) == std::pair(700, 500); }));
    // Written by the coalescing timer, without an exit.
    ASSERT_TRUE(spin_until([&] { return saved("main").width == 700; }));
    const SavedWindow first = saved("main");
    EXPECT_EQ(first.height, 500);
    EXPECT_EQ(first.visible, true);
    EXPECT_EQ(first.maximized, false);
    EXPECT_EQ(first.fullscreen, false);

    gtk_window_resize(window, 720, 530);
    ASSERT_TRUE(spin_until([&] { return window_size(window) == std::pair(720, 530); }));
    // Closing the window writes at once.
    destroy(window);
    // The values are read straight after destroy with no spin, which checks that closing writes
    // synchronously; 720 x 530 also shows the later resize replaced the timer's 700 x 500.
    EXPECT_EQ(saved("main").width, 720);
    EXPECT_EQ(saved("main").height, 530);
    EXPECT_EQ(saved("main").visible, true);
  }

  AppHandle app = build_app();
  GtkWindow* window = new_window();
  app.window_state().track(window, "main");
  // The size is already restored when track() returns, before any show or event.
  EXPECT_EQ(window_size(window), std::pair(720, 530));
  // Restoring never shows a window, although it was visible last time.
  spin_until([] { return true; });
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
  gtk_widget_show(GTK_WIDGET(window));
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  EXPECT_EQ(window_size(window), std::pair(720, 530));
}

TEST_F(ShellWindowStateTest, MaximizedIsRestoredOverTheNormalSize) {
  {
    AppHandle app = build_app();
    GtkWindow* window = new_window();
    app.window_state().track(window, "main");
    // The resize before the show sets the normal size, 640 x 480, that the maximized state is
    // later restored over.
    gtk_window_resize(window, 640, 480);
    gtk_widget_show(GTK_WIDGET(window));
    ASSERT_TRUE(spin_until([&] { return window_size(window) == std::pair(640, 480); }));
    ASSERT_TRUE(spin_until([&] { return saved("main").width == 640; }));

    gtk_widget_hide(GTK_WIDGET(window));
    // Maximizing while hidden makes the maximize take effect at the next show.
    gtk_window_maximize(window);
    gtk_widget_show(GTK_WIDGET(window));
    ASSERT_TRUE(spin_until([&] { return gtk_window_is_maximized(window) != FALSE; }));
    // exit() saves before it ends the loop.
    app.exit(0);
    const SavedWindow state = saved("main");
    EXPECT_EQ(state.maximized, true);
    // Although the window is maximized, the saved width and height stay the normal 640 x 480, not
    // the maximized size.
    EXPECT_EQ(state.width, 640);
    EXPECT_EQ(state.height, 480);
  }

  AppHandle app = build_app();
  GtkWindow* window = new_window();
  app.window_state().track(window, "main");
  // The restored size is the normal one; the maximized state only shows once the window is mapped.
  EXPECT_EQ(window_size(window), std::pair(640, 480));
  gtk_widget_show(GTK_WIDGET(window));
  EXPECT_TRUE(spin_until([&] { return gtk_window_is_maximized(window) != FALSE; }));
}

TEST_F(ShellWindowStateTest, PositionIsRestoredOnlyWhereAMonitorShowsIt) {
  struct Case {
    int x;
    int y;
    bool restored;
  };
  // The Xvfb screen starts at (0, 0) and is larger than 400 x 300.
  for (const Case& c : {Case{100, 120, true}, Case{50000, 40000, false}, Case{-390, 10, false}}) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    // For the first case this writes {"main": {"width": 400, "height": 300, "x": 100, "y": 120}}.
    write_state(R"({"main": {"width": 400, "height": 300, "x": )" + std::to_string(c.x) +
                R"(, "y": )" + std::to_string(c.y) + "}}");
    AppHandle app = build_app();
    GtkWindow* window = new_window();
    app.window_state().track(window, "main");
    gtk_widget_show(GTK_WIDGET(window));
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    // A round trip through the X server, which takes this connection's
    // requests in order: the place asked for before the map has been applied.
    gdk_display_sync(gdk_display_get_default());
    if (c.restored) {
      EXPECT_EQ(window_position(window), std::pair(c.x, c.y));
    } else {
      // A place that is not restored only has to differ from the one saved; where the window goes
      // instead is not checked.
      EXPECT_NE(window_position(window), std::pair(c.x, c.y));
    }
    destroy(window);
  }
}

TEST_F(ShellWindowStateTest, CorruptFileIsNoStateAndIsReplacedAtTheNextSave) {
  // The JSON is cut off mid-object, so the file cannot be parsed.
  write_state(R"({"main": {"width": 900, "height": )");
  AppHandle app = build_app();
  GtkWindow* window = new_window(400, 300);
  app.window_state().track(window, "main");
  // The corrupt file is treated as no saved state, so the window keeps its 400 x 300 default.
  EXPECT_EQ(window_size(window), std::pair(400, 300));
  gtk_widget_show(GTK_WIDGET(window));
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  app.window_state().save_all();
  // The save replaces the corrupt text with a file that parses and holds the window.
  EXPECT_FALSE(parse_window_state(read_file(state_file_)).empty());
  EXPECT_EQ(saved("main").width, 400);
}

TEST_F(ShellWindowStateTest, OtherWindowsInTheFileAreKept) {
  write_state(R"({"other": {"width": 333, "height": 222}})");
  AppHandle app = build_app();
  GtkWindow* window = new_window();
  app.window_state().track(window, "main");
  gtk_widget_show(GTK_WIDGET(window));
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  app.window_state().save_all();
  // An entry for a label that was never tracked survives the save alongside the new "main" entry.
  EXPECT_EQ(saved("other").width, 333);
  EXPECT_EQ(saved("main").width, 400);
}

}  // namespace
}  // namespace telvo::shell
