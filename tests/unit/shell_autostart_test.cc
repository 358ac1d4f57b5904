#include "result_check.h"
#include "shell/autostart/autostart.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "shell/core/glib_ptr.h"
#include "temp_dir.h"

namespace telvo::shell {
namespace {

using telvo::testing::read_file;
using telvo::testing::TempDir;

using telvo::testing::error_of;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = g_getenv(name)) old_ = old;
    if (value) {
      g_setenv(name, value, TRUE);
    } else {
      g_unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      g_setenv(name_, old_->c_str(), TRUE);
    } else {
      g_unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ShellAutostartEntryTest, EntryHasTheKeysInOrder) {
  EXPECT_EQ(desktop_entry_text("Telvo Desktop", "/opt/telvo/telvo-desktop", {"--tepside-basla"}),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Telvo Desktop\n"
            "Comment=Telvo CRM masaüstü kabuğu\n"
            "Exec=/opt/telvo/telvo-desktop --tepside-basla\n"
            "StartupNotify=false\n"
            "Terminal=false\n");
  EXPECT_NE(
      desktop_entry_text("Telvo Desktop", "/home/ayşe/My Apps/Telvo.AppImage", {"--tepside-basla"})
          .find("Exec=\"/home/ayşe/My Apps/Telvo.AppImage\" --tepside-basla\n"),
      std::string::npos);
}

TEST(ShellAutostartEntryTest, ExecArgumentsAreQuotedWhenTheyHoldReservedCharacters) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"/usr/bin/telvo", "/usr/bin/telvo"},
      {"--tepside-basla", "--tepside-basla"},
      {"/opt/My Apps/telvo", "\"/opt/My Apps/telvo\""},
      {"/opt/a$b", "\"/opt/a\\$b\""},
      {"/opt/a\"b", "\"/opt/a\\\"b\""},
      {"/opt/a`b", "\"/opt/a\\`b\""},
      {"/opt/a\\b", "\"/opt/a\\\\b\""},
      {"/opt/it's", "\"/opt/it's\""},
      {"/opt/a(1)", "\"/opt/a(1)\""},
      {"/opt/100%", "/opt/100%%"},
      {"/opt/100% x", "\"/opt/100%% x\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(quote_exec_argument(c.in), c.out);
  }
}

// The entry starts the program with the launch argument, whatever the
// program's path holds: GIO's desktop-entry launcher runs a script that
// records its own path and arguments.
TEST(ShellAutostartEntryTest, EntryLaunchesTheProgramWithItsArgument) {
  TempDir folder;
  const std::filesystem::path marker = folder.path() / "launched";
  ScopedEnv marker_env("TELVO_TEST_MARKER", marker.c_str());
  const char* names[] = {"telvo",      "My Apps telvo", "a$HOME b",      "back\\slash",
                         "it's \"q\"", "tick`x`",       "semi;colon&amp"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::filesystem::remove(marker);
    const std::filesystem::path program = folder.path() / name;
    std::ofstream(program)
        << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$TELVO_TEST_MARKER.tmp\"\n"
           "mv \"$TELVO_TEST_MARKER.tmp\" \"$TELVO_TEST_MARKER\"\n";
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    const std::string text =
        desktop_entry_text("Telvo Desktop", program.string(), {"--tepside-basla"});

    GKeyFilePtr key_file(g_key_file_new());
    ASSERT_TRUE(g_key_file_load_from_data(key_file.get(), text.c_str(), text.size(),
                                          G_KEY_FILE_NONE, nullptr));
    auto info =
        GObjectPtr<GDesktopAppInfo>::adopt(g_desktop_app_info_new_from_keyfile(key_file.get()));
    // GIO refuses an entry whose Exec program it cannot find.
    ASSERT_TRUE(info) << text;
    ErrorPtr error;
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, error.out()))
        << error.message();
    for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) g_usleep(10000);
    EXPECT_EQ(read_file(marker), program.string() + "\n--tepside-basla\n");
  }
}

TEST(ShellAutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
  TempDir home;
  ScopedEnv appimage("APPIMAGE", "/home/user/Uygulamalar/Telvo Desktop.AppImage");
  const auto folder = home.path() / ".config" / "autostart";  // not there yet
  Autostart autostart("Telvo Desktop", {"--tepside-basla"}, folder);
  ASSERT_EQ(autostart.entry_path(), folder / "Telvo Desktop.desktop");

  EXPECT_EQ(*autostart.is_enabled(), false);
  EXPECT_EQ(error_of(autostart.enable()), std::nullopt);
  EXPECT_EQ(*autostart.is_enabled(), true);
  EXPECT_EQ(read_file(*autostart.entry_path()),
            desktop_entry_text("Telvo Desktop", "/home/user/Uygulamalar/Telvo Desktop.AppImage",
                               {"--tepside-basla"}));
  // Enabling again rewrites the same entry.
  EXPECT_EQ(error_of(autostart.enable()), std::nullopt);
  EXPECT_EQ(*autostart.is_enabled(), true);

  EXPECT_EQ(error_of(autostart.disable()), std::nullopt);
  EXPECT_EQ(*autostart.is_enabled(), false);
  EXPECT_FALSE(std::filesystem::exists(*autostart.entry_path()));
  EXPECT_EQ(error_of(autostart.disable()), std::nullopt);  // nothing to remove is no error
}

TEST(ShellAutostartTest, EntryIsReadableByAllUnderThePrivateMask) {
  TempDir home;
  ScopedEnv appimage("APPIMAGE", "/opt/Telvo.AppImage");
  Autostart autostart("Telvo Desktop", {"--tepside-basla"}, home.path() / "autostart");
  // The program runs with the mask 077; an earlier entry of another mode is
  // replaced as well.
  for (int round = 0; round < 2; ++round) {
    const mode_t old_mask = ::umask(077);
    const auto error = error_of(autostart.enable());
    ::umask(old_mask);
    ASSERT_EQ(error, std::nullopt);
    struct stat info {};
    ASSERT_EQ(::stat(autostart.entry_path()->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u) << "round " << round;
    ::chmod(autostart.entry_path()->c_str(), 0600);
  }
}

TEST(ShellAutostartTest, ProgramPathIsTheExecutableOutsideAnAppImage) {
  ScopedEnv appimage("APPIMAGE", nullptr);
  const auto path = autostart_program_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ((*path), std::filesystem::read_symlink("/proc/self/exe"));
}

TEST(ShellAutostartTest, FailuresAreTexts) {
  TempDir home;
  std::ofstream(home.path() / "file") << "x";
  // The folder cannot be created below a plain file.
  Autostart blocked("Telvo Desktop", {"--tepside-basla"}, home.path() / "file" / "autostart");
  const auto error = error_of(blocked.enable());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("otomatik başlatma klasörü oluşturulamadı: ", 0), 0u) << *error;

  Autostart homeless("Telvo Desktop", {"--tepside-basla"}, std::nullopt);
  EXPECT_EQ(error_of(homeless.enable()), "ev klasörü bulunamadı");
  EXPECT_EQ(error_of(homeless.disable()), "ev klasörü bulunamadı");
  EXPECT_EQ(homeless.is_enabled().error(), "ev klasörü bulunamadı");
}

}  // namespace
}  // namespace telvo::shell
