/*
 * Checks the texts a download turns into: the display and folder names taken from a saved path,
 * the title, body and revealable path for each way a download ends, and whether the notification
 * offers to show the file. A last test runs against a fake notification service on a private
 * session bus, so the desktop notification can be observed even while the page's notifications are
 * muted.
 */
#include "download/download_event.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_state_fixture.h"
#include "notify/mute.h"
#include "private_session_bus.h"

namespace telvo::download {
namespace {

// The display name is the path's last component, or "dosya" when there is none; the folder is the
// parent's last component, falling back to "indirme klasörü" at the root or with no parent, so
// "/tmp/x/" gives "dosya" in "x".
TEST(DownloadNames, DisplayAndFolderNamesComeFromThePath) {
  struct Case {
    const char* path;
    const char* display;
    const char* folder;
  };
  const std::vector<Case> cases = {
      {"/home/u/İndirilenler/rapor.pdf", "rapor.pdf", "İndirilenler"},
      {"/rapor.pdf", "rapor.pdf", "indirme klasörü"},
      {"rapor.pdf", "rapor.pdf", "indirme klasörü"},
      {"/", "dosya", "indirme klasörü"},
      {"", "dosya", "indirme klasörü"},
      {"/tmp/x/", "dosya", "x"},
      // Bytes that are not UTF-8, in the name and in the folder.
      {"/home/u/d\xfc"
       "zen/r\xe9sum\xe9.txt",
       "r\uFFFDsum\uFFFD.txt", "d\uFFFDzen"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(download_display_name(c.path), c.display) << c.path;
    EXPECT_EQ(download_folder_name(c.path), c.folder) << c.path;
  }
}

TEST(DownloadNotification, EachEndOfADownloadHasItsTexts) {
  struct Case {
    const char* what;
    DownloadFinished finished;
    const char* title;
    const char* body;
    std::optional<std::filesystem::path> revealed;
  };
  // A DownloadFinished holds the URL, an optional saved path and whether it succeeded. A failure's
  // body uses the display name, so a path of "/" yields the fallback "dosya" in lower case, unlike
  // the capitalised sentence used when no path is known.
  const std::vector<Case> cases = {
      {"saved",
       {"https://crm/r", "/home/u/İndirilenler/rapor.pdf", true},
       "İndirme tamamlandı",
       "rapor.pdf → İndirilenler",
       "/home/u/İndirilenler/rapor.pdf"},
      {"saved under /",
       {"https://crm/r", "/rapor.pdf", true},
       "İndirme tamamlandı",
       "rapor.pdf → indirme klasörü",
       "/rapor.pdf"},
      {"saved, path unknown",
       {"https://crm/r", std::nullopt, true},
       "İndirme tamamlandı",
       "Dosya indirme klasörüne kaydedildi.",
       std::nullopt},
      // A failure is decided first: its path is not handed on.
      {"failed with a path",
       {"https://crm/x", "/tmp/x.zip", false},
       "İndirme başarısız",
       "x.zip indirilemedi.",
       std::nullopt},
      {"failed without a path",
       {"https://crm/x", std::nullopt, false},
       "İndirme başarısız",
       "Dosya indirilemedi.",
       std::nullopt},
      {"failed, path without a name",
       {"https://crm/x", "/", false},
       "İndirme başarısız",
       "dosya indirilemedi.",
       std::nullopt},
  };
  for (const Case& c : cases) {
    const notify::ShellNotification notification = download_notification(c.finished);
    EXPECT_EQ(notification.title, c.title) << c.what;
    EXPECT_EQ(notification.body, c.body) << c.what;
    EXPECT_EQ(notification.path, c.revealed) << c.what;
    // Only a notification with a file offers to show it.
    const auto content = notify::shell_notification_content(notification);
    if (c.revealed) {
      EXPECT_EQ(content.actions,
                (std::vector<std::pair<std::string, std::string>>{{"default", "Klasörde Göster"}}))
          << c.what;
    } else {
      EXPECT_TRUE(content.actions.empty()) << c.what;
    }
  }
}

// A finished download is announced on the desktop even while the page's
// notifications are muted.
TEST(DownloadNotification, IsShownWhileNotificationsAreMuted) {
  telvo::testing::PrivateBus bus;
  telvo::testing::FakeNotificationService service(bus.address());
  auto app = telvo::testing::make_app();
  telvo::testing::manage_state(app);
  // Page notifications are muted before any download event, so the call checked below shows that
  // download notifications are not held back by the mute.
  notify::mute_notifications(app, std::nullopt);
  ASSERT_TRUE(notify::notifications_muted(app));

  // A requested download is allowed and announces nothing: the first
  // notification is the finished one's.
  EXPECT_TRUE(on_download_event(nullptr, DownloadRequested{"https://crm/r", std::nullopt}));
  EXPECT_TRUE(on_download_event(
      nullptr, DownloadFinished{"https://crm/r", "/home/u/İndirilenler/rapor.pdf", true}));
  // Waits for the first call to reach the fake service and compares its printed arguments with
  // those built from the expected title, body and single action.
  const auto sent = service.wait_for_call(1);
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent,
            telvo::testing::printed(shell::notify_arguments({"İndirme tamamlandı",
                                                             "rapor.pdf → İndirilenler",
                                                             {{"default", "Klasörde Göster"}}})
                                        .get()));
}

}  // namespace
}  // namespace telvo::download
