// install_logging() is once per process, so each case runs it in a child
// process (a death-test fork) and looks at the output afterwards.
#include "log/log_setup.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "log/glib_log_bridge.h"
#include "log/log.h"
#include "log/log_file.h"
#include "temp_dir.h"

namespace telvo::log {
namespace {

using telvo::testing::read_file;
using telvo::testing::TempDir;

namespace fs = std::filesystem;

// What follows the timestamp on each line; a line without one is a failure.
std::vector<std::string> record_bodies(const std::string& content) {
  // The capture keeps everything after the stamp and its space, so each body starts with the
  // five-column level, as in " INFO ...".
  static const std::regex record(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (.*))");
  std::vector<std::string> bodies;
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch match;
    if (std::regex_match(line, match, record)) {
      bodies.push_back(match[1]);
    } else {
      ADD_FAILURE() << "not a record: " << line;
    }
  }
  return bodies;
}

// Uses the same SGR pattern as the format test, so coloured standard output can be compared with
// plain bodies.
std::string strip_colour(const std::string& text) {
  return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), "");
}

using Env = std::map<std::string, std::string>;

// Written by the child straight to a make_log_writer() duplicate.
constexpr std::string_view kManualLine = "elle yazılan\n";

// In the child: the environment holds only the given logging variables,
// standard output goes to `stdout_path`, the working folder is `work_dir`;
// then the logging is installed and a fixed set of events is logged.
[[noreturn]] void run_setup_child(const Env& env, const fs::path& stdout_path,
                                  const fs::path& work_dir) {
  // Clears the logging variables the test process may carry, so only those listed in env decide
  // the folder, the filter and the colour.
  for (const char* name : {"TELVO_LOG", "XDG_STATE_HOME", "HOME", "NO_COLOR"}) unsetenv(name);
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  // Standard output goes to a file the parent reads after the child exits. Moving into work_dir
  // makes any folder created relative to the working folder show up there. Exit code 2 marks a
  // failure in this setup.
  const int out = ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::chdir(work_dir.c_str()) != 0) _exit(2);

  install_logging(/*test_mode=*/false);

  // A fixed mix of events: our own at info, debug and warn, two GLib messages through g_log, and a
  // structured WebKit debug message. Each case's expected list shows which of these its filter
  // keeps.
  TELVO_INFO(kTargetRoot, "Telvo Desktop başlıyor", {"test", false});
  TELVO_DEBUG(kTargetTabs, "sekme ayrıntısı", {"id", "tab-1"});
  TELVO_WARN(kTargetWindow, "pencere uyarısı");
  g_log("Gtk", G_LOG_LEVEL_WARNING, "gtk uyarısı %d", 7);
  g_log("Gtk", G_LOG_LEVEL_MESSAGE, "gtk iletisi");
  g_log_structured("WebKit", G_LOG_LEVEL_DEBUG, "MESSAGE", "webkit ayrıntısı");

  // make_log_writer hands out a duplicate of the file's handle, when there
  // is a file.
  UniqueFd writer = make_log_writer();
  // Records go to standard output when there is no log file; the writer is then empty and no
  // manual line is written.
  if (writer) {
    // The duplicate must carry close-on-exec; exit code 3 reports that it does not.
    if ((::fcntl(writer.get(), F_GETFD) & FD_CLOEXEC) == 0) _exit(3);
    // A short or failed write ends the child with code 4.
    if (::write(writer.get(), kManualLine.data(), kManualLine.size()) !=
        static_cast<ssize_t>(kManualLine.size())) {
      _exit(4);
    }
  }
  // _exit skips the stdio flushing that exit would do, so standard output is flushed by hand
  // first.
  std::fflush(stdout);
  _exit(0);
}

// Gives each test fresh temporary folders: state_ for the state folder or HOME, work_ as the
// child's working folder, and out_dir_ for the captured standard output.
class LogSetupDeathTest : public ::testing::Test {
 protected:
  void run(const Env& env) {
    // EXPECT_EXIT forks the child. Exit code 0 means every check inside it passed, and the empty
    // pattern accepts any standard error.
    EXPECT_EXIT(run_setup_child(env, stdout_path_, work_.path()), ::testing::ExitedWithCode(0), "");
  }
  // Where the log file is expected when XDG_STATE_HOME points at state_.
  fs::path log_path() const { return state_.path() / "TelvoDesktop" / "telvo.log"; }
  Env with_state(Env env) const {
    env["XDG_STATE_HOME"] = state_.path().string();
    return env;
  }
  std::string standard_output() const { return read_file(stdout_path_); }
  // The records of a log file the child wrote to, its manual line last.
  static std::vector<std::string> file_records(const fs::path& path) {
    std::string content = read_file(path);
    if (!content.ends_with(kManualLine)) {
      ADD_FAILURE() << "no manual line at the end of " << path << ":\n" << content;
      return {};
    }
    content.resize(content.size() - kManualLine.size());
    return record_bodies(content);
  }

  TempDir state_;
  TempDir work_;
  TempDir out_dir_;
  // Members are initialised in declaration order, so out_dir_ already exists when this path is
  // built from it.
  fs::path stdout_path_ = out_dir_.path() / "stdout";
};

TEST_F(LogSetupDeathTest, OversizedFileIsReplacedAndStartsWithTheOpeningEvent) {
  fs::create_directories(log_path().parent_path());
  std::ofstream(log_path()) << "eski";
  // Grows the file to 5,242,881 bytes, one byte over 5 × 1024 × 1024; the expected records show
  // the old content is gone.
  ASSERT_EQ(::truncate(log_path().c_str(), 5'242'881), 0);

  run(with_state({}));

  // At the default info level both debug events are dropped. GLib messages carry their domain as a
  // prefix, and a GLib message is recorded at INFO. The file opening event comes first, and
  // nothing reaches standard output.
  const std::vector<std::string> expected{
      " INFO log dosyası açıldı path=\"" + log_path().string() + "\"",
      " INFO Telvo Desktop başlıyor test=false",
      " WARN pencere uyarısı",
      " WARN Gtk: gtk uyarısı 7",
      " INFO Gtk: gtk iletisi",
  };
  EXPECT_EQ(file_records(log_path()), expected);
  EXPECT_EQ(standard_output(), "");
}

TEST_F(LogSetupDeathTest, FileAtTheLimitIsKeptAndAppendedTo) {
  fs::create_directories(log_path().parent_path());
  // 5,242,879 bytes of x plus a newline make exactly 5,242,880 bytes, which is kept: the old
  // content must remain at the start, with the new records after it.
  const std::string old_content = std::string(5'242'879, 'x') + "\n";
  std::ofstream(log_path()) << old_content;

  run(with_state({}));

  const std::string content = read_file(log_path());
  ASSERT_GT(content.size(), old_content.size());
  EXPECT_EQ(content.compare(0, old_content.size(), old_content), 0);
  ASSERT_TRUE(content.ends_with(kManualLine));
  // Parses only what lies between the old content and the manual line, so the old x line is not
  // taken for a record.
  const std::vector<std::string> bodies = record_bodies(
      content.substr(old_content.size(), content.size() - old_content.size() - kManualLine.size()));
  ASSERT_FALSE(bodies.empty());
  EXPECT_EQ(bodies[0], " INFO log dosyası açıldı path=\"" + log_path().string() + "\"");
}

TEST_F(LogSetupDeathTest, HomeGivesTheFolderUnderLocalState) {
  // An empty XDG_STATE_HOME counts as unset, so the folder comes from HOME under .local/state.
  run({{"HOME", state_.path().string()}, {"XDG_STATE_HOME", ""}});

  const fs::path path = state_.path() / ".local/state/TelvoDesktop/telvo.log";
  const std::vector<std::string> bodies = file_records(path);
  ASSERT_FALSE(bodies.empty());
  EXPECT_EQ(bodies[0], " INFO log dosyası açıldı path=\"" + path.string() + "\"");
}

TEST_F(LogSetupDeathTest, FilterFromTelvoLogAppliesToOurEventsAndLibraryMessages) {
  // Under "warn,telvo_desktop::tabs=debug" the tab debug event passes, but the INFO opening event,
  // the startup event and the Gtk message at INFO do not.
  run(with_state({{"TELVO_LOG", "warn,telvo_desktop::tabs=debug"}}));

  const std::vector<std::string> expected{
      "DEBUG sekme ayrıntısı id=tab-1",
      " WARN pencere uyarısı",
      " WARN Gtk: gtk uyarısı 7",
  };
  EXPECT_EQ(file_records(log_path()), expected);
}

// A bare debug also reaches library domains, so the structured WebKit debug message appears.
TEST_F(LogSetupDeathTest, DebugFilterLetsLibraryDebugMessagesThrough) {
  run(with_state({{"TELVO_LOG", "debug"}}));

  const std::string content = read_file(log_path());
  EXPECT_NE(content.find("DEBUG sekme ayrıntısı id=tab-1\n"), std::string::npos) << content;
  EXPECT_NE(content.find("DEBUG WebKit: webkit ayrıntısı\n"), std::string::npos) << content;
}

// An empty value passes nothing, yet the file is still created; it then holds only the manual
// line.
TEST_F(LogSetupDeathTest, EmptyTelvoLogRecordsNothingButStillOpensTheFile) {
  run(with_state({{"TELVO_LOG", ""}}));

  EXPECT_TRUE(fs::exists(log_path()));
  EXPECT_EQ(read_file(log_path()), kManualLine);
  EXPECT_EQ(standard_output(), "");
}

// "çok" is not a level, so the whole value falls back to info; bodies[0] is the opening event, so
// the startup event is at index 1.
TEST_F(LogSetupDeathTest, InvalidTelvoLogMeansInfo) {
  run(with_state({{"TELVO_LOG", "warn,telvo_desktop=çok"}}));

  const std::vector<std::string> bodies = file_records(log_path());
  ASSERT_GE(bodies.size(), 2u);
  EXPECT_EQ(bodies[1], " INFO Telvo Desktop başlıyor test=false");
}

// With neither HOME nor XDG_STATE_HOME set, records go to standard output. Colour here depends
// only on NO_COLOR: it is on unless the variable is non-empty, even though standard output is a
// file.
TEST_F(LogSetupDeathTest, WithoutABaseFolderRecordsGoToStandardOutput) {
  struct Case {
    const char* name;
    Env env;
    bool colour;
  };
  const Case cases[] = {
      {"NO_COLOR unset", {}, true},
      {"NO_COLOR empty", {{"NO_COLOR", ""}}, true},
      {"NO_COLOR set", {{"NO_COLOR", "1"}}, false},
      {"empty HOME and XDG_STATE_HOME", {{"HOME", ""}, {"XDG_STATE_HOME", ""}}, true},
  };
  const std::vector<std::string> expected{
      " INFO Telvo Desktop başlıyor test=false",
      " WARN pencere uyarısı",
      " WARN Gtk: gtk uyarısı 7",
      " INFO Gtk: gtk iletisi",
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c.env);
    const std::string output = standard_output();
    EXPECT_EQ(c.colour, output.find("\x1b[") != std::string::npos) << output;
    // There is no file, so there is no opening event before the startup record.
    EXPECT_EQ(record_bodies(strip_colour(output)), expected);  // no opening event
    // work_ is shared by every case and must stay empty, so no case created a folder relative to
    // the working folder.
    EXPECT_TRUE(fs::is_empty(work_.path()));                   // no folder made anywhere
  }
}

TEST_F(LogSetupDeathTest, UnopenableFileFallsBackToStandardOutput) {
  // A folder at the file's path makes opening fail, so records fall back to standard output,
  // without an opening event.
  fs::create_directories(log_path());  // a folder where the file should be

  run(with_state({{"NO_COLOR", "1"}}));

  EXPECT_TRUE(fs::is_directory(log_path()));
  const std::vector<std::string> bodies = record_bodies(standard_output());
  ASSERT_FALSE(bodies.empty());
  EXPECT_EQ(bodies[0], " INFO Telvo Desktop başlıyor test=false");
}

TEST_F(LogSetupDeathTest, GlibErrorIsRecordedAndStillEndsTheProcess) {
  // GLib treats G_LOG_LEVEL_ERROR as fatal and ends the process, so the test expects death by a
  // signal and checks afterwards that the record reached the file first.
  const auto child = [this] {
    setenv("XDG_STATE_HOME", state_.path().c_str(), 1);
    unsetenv("TELVO_LOG");
    install_logging(/*test_mode=*/false);
    g_log("Telvo", G_LOG_LEVEL_ERROR, "onarılamaz %s", "durum");
    _exit(0);  // not reached
  };
  EXPECT_EXIT(
      child(), [](int status) { return WIFSIGNALED(status); }, "");

  const std::string content = read_file(log_path());
  EXPECT_NE(content.find("Z ERROR Telvo: onarılamaz durum\n"), std::string::npos) << content;
}

// Critical maps to Error like error itself, the fatal flag does not change the level, and both
// message and info map to Info.
TEST(LogGlib, LevelsMapToOurs) {
  struct Case {
    GLogLevelFlags flags;
    Level level;
  };
  const Case cases[] = {
      {G_LOG_LEVEL_ERROR, Level::Error},
      {static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL), Level::Error},
      {G_LOG_LEVEL_CRITICAL, Level::Error},
      {G_LOG_LEVEL_WARNING, Level::Warn},
      {G_LOG_LEVEL_MESSAGE, Level::Info},
      {G_LOG_LEVEL_INFO, Level::Info},
      {G_LOG_LEVEL_DEBUG, Level::Debug},
  };
  for (const Case& c : cases) EXPECT_EQ(glib_level(c.flags), c.level) << c.flags;
}

TEST(LogGlib, DomainIsTheTargetAndPrefixesTheMessage) {
  // The MESSAGE value carries an explicit length that stops before " and more", so only "yükleme
  // bitti" may be used; strlen counts the bytes of the UTF-8 text, not its letters.
  const char message[] = "yükleme bitti and more";
  const auto length = static_cast<gssize>(std::strlen("yükleme bitti"));
  const GLogField with_domain[] = {
      {"PRIORITY", "4", -1},
      {"GLIB_DOMAIN", "WebKit", -1},
      {"MESSAGE", message, length},  // a length-bounded value
  };
  // The level comes from the flags argument; the PRIORITY field is present but is not what the
  // expectation follows.
  const GlibLogRecord record = glib_log_record(G_LOG_LEVEL_WARNING, with_domain, 3);
  EXPECT_EQ(record.level, Level::Warn);
  EXPECT_EQ(record.target, "WebKit");
  EXPECT_EQ(record.message, "WebKit: yükleme bitti");

  const GLogField without_domain[] = {{"MESSAGE", "tek başına", -1}};
  const GlibLogRecord bare = glib_log_record(G_LOG_LEVEL_MESSAGE, without_domain, 1);
  // Without a GLIB_DOMAIN field the target is empty and the message gets no prefix.
  EXPECT_EQ(bare.target, "");
  EXPECT_EQ(bare.message, "tek başına");
}

}  // namespace
}  // namespace telvo::log
