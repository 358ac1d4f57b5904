#include "external/open_external.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_opener.h"
#include "files/process_umask.h"
#include "log/redact_url.h"
#include "log_capture.h"
#include "url/url.h"

namespace telvo::external {
namespace {

using telvo::testing::FakeOpener;
using telvo::testing::literal;
using telvo::testing::only_records;
using telvo::testing::run_with_opener;
using Calls = std::vector<std::vector<std::string>>;

// --- how often pages may start the opener ------------------------------------------

TEST(OpenerBudget, FiveAtOnceThenOneEvery400Milliseconds) {
  using namespace std::chrono_literals;
  struct Take {
    std::chrono::milliseconds at;
    bool granted;
  };
  const std::vector<Take> takes = {
      // A burst: five go, the rest of it is dropped.
      {0ms, true},
      {0ms, true},
      {10ms, true},
      {20ms, true},
      {30ms, true},
      {40ms, false},
      {399ms, false},
      // One more every 400 ms from the first take.
      {400ms, true},
      {500ms, false},
      {800ms, true},
      {801ms, false},
      // Flat-out tries in the next 400 ms: one of them.
      {900ms, false},
      {1100ms, false},
      {1200ms, true},
      {1210ms, false},
      // A quiet spell fills the bucket again, never beyond five.
      {10000ms, true},
      {10000ms, true},
      {10000ms, true},
      {10000ms, true},
      {10000ms, true},
      {10000ms, false},
  };
  OpenerBudget budget;
  const auto start = OpenerBudget::Clock::time_point{} + 1h;
  for (const Take& take : takes) {
    EXPECT_EQ(budget.take(start + take.at), take.granted) << take.at.count() << " ms";
  }
}

// --- the system under WSL ---------------------------------------------------------

struct WslCase {
  const char* release;
  bool in_container;
  bool expected;
};

TEST(RunsUnderWsl, KernelReleaseNamesMicrosoftOutsideContainers) {
  for (const WslCase& c : {
           WslCase{"5.15.153.1-microsoft-standard-WSL2", false, true},
           WslCase{"4.4.0-19041-Microsoft", false, true},
           WslCase{"Linux version 4.4.0 (MICROSOFT@Microsoft.com)", false, true},
           WslCase{"5.15.153.1-microsoft-standard-WSL2", true, false},
           WslCase{"6.1.0-18-amd64", false, false},
           WslCase{"6.8.0-microsof", false, false},
           WslCase{"", false, false},
       }) {
    EXPECT_EQ(runs_under_wsl(c.release, c.in_container), c.expected)
        << c.release << " container=" << c.in_container;
  }
}

// A system root with only the files a case names.
class FakeRoot {
 public:
  FakeRoot() {
    char pattern[] = "/tmp/telvo-root-XXXXXX";
    root_ = g_mkdtemp(pattern);
  }
  ~FakeRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path) << text;
  }
  const std::filesystem::path& path() const { return root_; }

 private:
  std::filesystem::path root_;
};

TEST(RunsUnderWsl, ReadsTheReleaseThenTheVersionAndTheContainerMarks) {
  struct FileCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    bool expected;
  };
  const std::string wsl = "5.15.153.1-microsoft-standard-WSL2\n";
  const std::vector<FileCase> cases = {
      {"release", {{"proc/sys/kernel/osrelease", wsl}}, true},
      {"version only", {{"proc/version", "Linux version 4.4.0-19041-Microsoft"}}, true},
      {"release wins", {{"proc/sys/kernel/osrelease", "6.1.0"}, {"proc/version", wsl}}, false},
      {"nothing", {}, false},
      {"docker env", {{"proc/sys/kernel/osrelease", wsl}, {".dockerenv", ""}}, false},
      {"docker cgroup",
       {{"proc/sys/kernel/osrelease", wsl}, {"proc/self/cgroup", "0::/docker/4f2a\n"}},
       false},
      {"other cgroup", {{"proc/sys/kernel/osrelease", wsl}, {"proc/self/cgroup", "0::/\n"}}, true},
  };
  for (const FileCase& c : cases) {
    FakeRoot root;
    for (const auto& [path, text] : c.files) root.write(path, text);
    EXPECT_EQ(runs_under_wsl(root.path()), c.expected) << c.name;
  }
}

// --- handing out addresses ----------------------------------------------------------

class OpenExternalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The child starts afresh, without GLib threads inherited from earlier
    // tests of this process, which GSubprocess needs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    opener_.clear();
  }

  FakeOpener opener_;
};

// Opens each address in a child whose PATH starts with `path_first`, one
// after the other: each address gives one record, awaited before the next.
[[noreturn]] void open_in_child(const std::filesystem::path& path_first,
                                const std::vector<std::string>& addresses, int records) {
  run_with_opener(path_first, "telvo_desktop::external=trace", records, [&] {
    int opened = 0;
    for (const std::string& address : addresses) {
      const auto url = url::Url::parse(address);
      if (!url) return false;
      open_external(*url);
      telvo::testing::wait_for_opener_records(++opened);
    }
    return true;
  });
}

TEST_F(OpenExternalTest, AFloodOfAddressesStartsTheOpenerAFewTimesOnly) {
  // Thirty addresses in a tight loop: the burst goes out, then the budget
  // refills only as the loop's own time passes (slow under sanitizers, so the
  // exact split is not fixed). Every address is either opened or refused
  // with its record.
  constexpr int kAddresses = 30;
  const std::string one =
      "[-0-9T:.]+Z +(WARN dışarı açma sınırı aşıldı, açılmadı|INFO varsayılan tarayıcıda açıldı) "
      "url=https://example\\.com/\n";
  std::string all = "^";
  for (int i = 0; i < kAddresses; ++i) all += one;
  EXPECT_EXIT(run_with_opener(opener_.folder(), "telvo_desktop::external=trace", kAddresses,
                              [] {
                                const auto url = url::Url::parse("https://example.com/");
                                for (int i = 0; i < kAddresses; ++i) open_external(*url);
                                return true;
                              }),
              ::testing::ExitedWithCode(0), all + "$");
  const std::size_t opened = opener_.calls().size();
  EXPECT_GE(opened, static_cast<std::size_t>(OpenerBudget::kBurst));
  EXPECT_LT(opened, static_cast<std::size_t>(kAddresses) / 2);
}

TEST_F(OpenExternalTest, TheOpenerGetsTheWholeUrlAsOneArgument) {
  const std::string marker = (opener_.folder() / "ran").string();
  // Spaces, quotes, semicolons and command substitutions that a shell would
  // act on; the opaque paths of mailto and tel keep their spaces.
  const std::vector<std::string> addresses = {
      "https://example.com/a b/\"q\"?x=1;y='2'&z=$(touch " + marker + ")#`touch " + marker + "`",
      "mailto:destek@example.com?subject=Merhaba dünya; $(touch " + marker + ") \"x\"",
      "tel:+90 555 111 22 33;ext=$(touch " + marker + ")",
      "http://[::1]:8080/-h --help",
  };
  std::vector<std::string> expected_urls;
  std::vector<std::string> records;
  for (const std::string& address : addresses) {
    const auto url = url::Url::parse(address);
    ASSERT_TRUE(url) << address;
    expected_urls.push_back(url->href());
    records.push_back("INFO varsayılan tarayıcıda açıldı url=" + literal(log::redact_url(*url)));
  }
  EXPECT_EXIT(open_in_child(opener_.folder(), addresses, 4), ::testing::ExitedWithCode(0),
              only_records(records));

  Calls calls = opener_.calls();
  // Each opener runs on its own; the order of their records is not fixed.
  std::sort(calls.begin(), calls.end());
  Calls expected;
  for (const std::string& url : expected_urls) expected.push_back({url});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(calls, expected);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(OpenExternalTest, LogsTheRedactedUrlAndHandsOutTheFullOne) {
  const std::string address = "https://ali:gizli-parola@crm.example.com:8443/yol?oturum=abc#parca";
  EXPECT_EXIT(open_in_child(opener_.folder(), {address}, 1), ::testing::ExitedWithCode(0),
              only_records({"INFO varsayılan tarayıcıda açıldı "
                            "url=https://crm\\.example\\.com:8443/yol"}));
  EXPECT_EQ(opener_.calls(), (Calls{{address}}));
}

TEST_F(OpenExternalTest, RefusedSchemesStartNothing) {
  struct Case {
    const char* address;
    const char* scheme;
  };
  for (const Case& c :
       {Case{"javascript:alert(document.cookie)", "javascript"}, Case{"file:///etc/passwd", "file"},
        Case{"data:text/html,<script>alert(1)</script>", "data"},
        Case{"ftp://ftp.example.com/pub/", "ftp"}, Case{"about:srcdoc", "about"},
        Case{"HTTPS+evil://example.com/", "https+evil"}, Case{"telnet://example.com/", "telnet"}}) {
    EXPECT_EXIT(open_in_child(opener_.folder(), {c.address}, 1), ::testing::ExitedWithCode(0),
                only_records({std::string("WARN izin verilmeyen şema, dışarı açılmadı scheme=") +
                              literal(c.scheme)}))
        << c.address;
  }
  EXPECT_EQ(opener_.calls(), Calls{});
}

TEST_F(OpenExternalTest, TheOpenerRunsWithTheUsersFileMask) {
  // An opener that writes down the mask it was started with.
  const std::filesystem::path folder = opener_.folder() / "mask";
  std::filesystem::create_directories(folder);
  const std::filesystem::path script = folder / "xdg-open";
  std::ofstream(script) << "#!/bin/sh\numask > \"$0.mask.tmp\" && mv \"$0.mask.tmp\" \"$0.mask\"\n";
  chmod(script.c_str(), 0755);
  // The program runs with its private mask; the user started it with 027.
  EXPECT_EXIT(
      {
        ::umask(027);
        files::restrict_process_umask();
        open_in_child(folder, {"https://example.com/"}, 1);
      },
      ::testing::ExitedWithCode(0),
      only_records({"INFO varsayılan tarayıcıda açıldı url=https://example\\.com/"}));
  std::ifstream mask(folder / "xdg-open.mask");
  std::string text;
  std::getline(mask, text);
  EXPECT_EQ(text, "0027");
}

TEST_F(OpenExternalTest, AFailingOpenerIsLogged) {
  opener_.set_status(1);
  EXPECT_EXIT(open_in_child(opener_.folder(), {"https://example.com/a?b=c"}, 1),
              ::testing::ExitedWithCode(0),
              only_records({"WARN dış uygulamada açılamadı url=https://example\\.com/a "
                            "error=[^\n]*1"}));
  EXPECT_EQ(opener_.calls(), (Calls{{"https://example.com/a?b=c"}}));
}

TEST_F(OpenExternalTest, AMissingOpenerIsLogged) {
  // PATH holds nothing but an empty folder.
  const std::filesystem::path empty = opener_.folder() / "empty";
  std::filesystem::create_directories(empty);
  EXPECT_EXIT(
      {
        setenv("PATH", empty.c_str(), 1);
        open_in_child(empty, {"mailto:destek@example.com?subject=x"}, 1);
      },
      ::testing::ExitedWithCode(0),
      only_records({"WARN dış uygulamada açılamadı url=mailto:destek@example\\.com "
                    "error=[^\n]*xdg-open[^\n]*"}));
  EXPECT_EQ(opener_.calls(), Calls{});
}

}  // namespace
}  // namespace telvo::external
