// GoogleTest entry point for the GUI tests: GTK first, then the tests.
//
// The XDG folders point into a fresh temporary folder for the whole run, so
// no test reads or writes the user's real configuration. GLib caches these
// folders at their first use, so this has to happen before gtk_init. Child
// processes that a test starts inherit the same folders.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

constexpr const char* kRunFolderVariable = "TELVO_GUI_TEST_HOME";

// Creates the run's folder, unless a parent process already made one.
// Returns the folder this process must remove at the end (empty: none).
std::filesystem::path isolate_user_folders() {
  std::filesystem::path owned;
  const char* inherited = g_getenv(kRunFolderVariable);
  std::filesystem::path root;
  if (inherited && *inherited) {
    root = inherited;
  } else {
    gchar* made = g_dir_make_tmp("telvo-gui-XXXXXX", nullptr);
    if (!made) return owned;
    root = made;
    g_free(made);
    owned = root;
    g_setenv(kRunFolderVariable, root.c_str(), TRUE);
  }
  g_setenv("XDG_CONFIG_HOME", (root / "config").c_str(), TRUE);
  g_setenv("XDG_DATA_HOME", (root / "data").c_str(), TRUE);
  g_setenv("XDG_CACHE_HOME", (root / "cache").c_str(), TRUE);
  g_setenv("XDG_STATE_HOME", (root / "state").c_str(), TRUE);
  return owned;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path owned = isolate_user_folders();
  testing::InitGoogleTest(&argc, argv);
  // GTK and GDBus run threads of their own: death tests start a fresh copy of
  // this binary instead of forking it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "gui_tests: GTK could not be initialised (no display?)\n");
    return 1;
  }
  const int result = RUN_ALL_TESTS();
  if (!owned.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(owned, ignored);
  }
  return result;
}
