/*
 * Tests the log file pieces: finding the test flag in the arguments, choosing and creating the log
 * folder from XDG_STATE_HOME or HOME, removing an oversized file, opening it for appending with
 * private permissions, duplicating writer descriptors, and how the file and stream sinks behave
 * under heavy concurrency, descriptor exhaustion and a broken pipe. The environment is injected
 * through env_of, so no test reads or changes real variables. Permission tests set the umask to
 * 022 around the call and then restore it, which shows the modes come from the code rather than
 * the mask. The descriptor-limit and pipe tests change process-wide state, so they run in
 * death-test children.
 */
#include "log/log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/test_flag.h"
#include "log/log_filter.h"
#include "log/record_write.h"
#include "temp_dir.h"

namespace telvo::log {
namespace {

using telvo::testing::read_file;
using telvo::testing::TempDir;

namespace fs = std::filesystem;

// The map is moved into the lambda so the lookup outlives the argument. An absent name gives
// std::nullopt, while a present empty value gives "" so the code under test decides what empty
// means.
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// After one byte is written, truncate extends or shrinks the file to exactly `size`, so a 64 MiB
// case needs no 64 MiB of writes.
void make_file_of_size(const fs::path& path, off_t size) {
  std::ofstream(path).put('x');
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

// Only an exact, case-sensitive "--test" counts, wherever it stands, including as the program
// path. An empty list has no flag.
TEST(LogTestFlag, MatchesTheWholeArgumentExactly) {
  struct Case {
    std::vector<std::string> args;
    bool test;
  };
  const Case cases[] = {
      {{"/usr/bin/telvo-desktop"}, false},
      {{"/usr/bin/telvo-desktop", "--test"}, true},
      {{"/usr/bin/telvo-desktop", "--url", "--test"}, true},
      {{"--test"}, true},  // the program path counts too
      {{"/usr/bin/telvo-desktop", "--TEST"}, false},
      {{"/usr/bin/telvo-desktop", "--test=1"}, false},
      {{"/usr/bin/telvo-desktop", "--tests"}, false},
      {{"/usr/bin/telvo-desktop", " --test"}, false},
      {{"/usr/bin/telvo-desktop", "-test"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(config::has_test_flag_in(c.args), c.test) << ::testing::PrintToString(c.args);
  }
}

TEST(LogTestFlag, ReadsThisProcessArguments) {
  const std::vector<std::string> args = config::process_arguments();
  ASSERT_FALSE(args.empty());
  // program_invocation_name is the GNU copy of argv[0], so this shows the arguments are read from
  // this very process.
  EXPECT_EQ(args[0], program_invocation_name);
  EXPECT_EQ(config::has_test_flag(), config::has_test_flag_in(args));
}

TEST(LogFilePath, ChoosesTheBaseFolderFromTheEnvironment) {
  TempDir dir;
  const std::string state = (dir.path() / "state").string();
  const std::string home = (dir.path() / "home").string();
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool test_mode;
    std::optional<fs::path> expected;
  };
  // XDG_STATE_HOME gives <state>/TelvoDesktop and HOME gives <home>/.local/state/TelvoDesktop,
  // with "-test" appended in test mode. An empty value counts as unset, and with neither set there
  // is no path.
  const Case cases[] = {
      {"XDG_STATE_HOME wins",
       {{"XDG_STATE_HOME", state}, {"HOME", home}},
       false,
       fs::path(state) / "TelvoDesktop" / "telvo.log"},
      {"HOME when XDG_STATE_HOME is unset",
       {{"HOME", home}},
       false,
       fs::path(home) / ".local/state/TelvoDesktop/telvo.log"},
      {"an empty XDG_STATE_HOME counts as unset",
       {{"XDG_STATE_HOME", ""}, {"HOME", home}},
       false,
       fs::path(home) / ".local/state/TelvoDesktop/telvo.log"},
      {"test mode has its own folder",
       {{"XDG_STATE_HOME", state}},
       true,
       fs::path(state) / "TelvoDesktop-test" / "telvo.log"},
      {"test mode under HOME",
       {{"HOME", home}},
       true,
       fs::path(home) / ".local/state/TelvoDesktop-test/telvo.log"},
      {"neither set", {}, false, std::nullopt},
      {"an empty HOME counts as unset", {{"HOME", ""}}, false, std::nullopt},
      {"both empty", {{"XDG_STATE_HOME", ""}, {"HOME", ""}}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<fs::path> path = log_file_path(env_of(c.env), c.test_mode);
    EXPECT_EQ(path, c.expected);
    if (path) {
      EXPECT_TRUE(fs::is_directory(path->parent_path()));
      EXPECT_FALSE(fs::exists(*path));  // the folder is made, the file is not
    }
  }
}

TEST(LogFilePath, CreatesNothingWithoutABaseFolder) {
  TempDir dir;
  // The working directory moves into the empty temporary folder, so if an empty HOME produced a
  // relative path, anything created would show up there. It is restored before the checks.
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const std::optional<fs::path> path = log_file_path(env_of({{"HOME", ""}}), false);
  fs::current_path(previous);
  EXPECT_EQ(path, std::nullopt);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(LogFilePath, CreatesMissingParentsPrivateWhateverTheUmask) {
  TempDir dir;
  const fs::path state = dir.path() / "a" / "b";
  // Under umask 022 an ordinary mkdir would give 0755. Getting 0700 on both the log folder and the
  // created intermediate "a/b" shows the mode is set explicitly.
  const mode_t old_mask = ::umask(022);
  const std::optional<fs::path> path = log_file_path(env_of({{"XDG_STATE_HOME", state}}), false);
  ::umask(old_mask);
  ASSERT_TRUE(path.has_value());
  struct stat info {};
  ASSERT_EQ(::stat(path->parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(state.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // An existing folder is fine; one left open to others is narrowed, its
  // parent is not.
  ::chmod(path->parent_path().c_str(), 0755);
  ::chmod(state.c_str(), 0755);
  // A second call returns the same path. The log folder, reopened at 0755, is narrowed back to
  // 0700, but the base folder keeps its 0755.
  EXPECT_EQ(log_file_path(env_of({{"XDG_STATE_HOME", state}}), false), path);
  ASSERT_EQ(::stat(path->parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(state.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST(LogFilePath, NoneWhenTheFolderCannotBeCreated) {
  TempDir dir;
  // A regular file where a folder should be stops even root.
  const fs::path blocker = dir.path() / "file";
  std::ofstream(blocker) << "x";
  EXPECT_EQ(log_file_path(env_of({{"XDG_STATE_HOME", blocker}}), false), std::nullopt);
  EXPECT_EQ(log_file_path(env_of({{"HOME", blocker}}), false), std::nullopt);

  std::ofstream(dir.path() / "TelvoDesktop") << "x";
  EXPECT_EQ(log_file_path(env_of({{"XDG_STATE_HOME", dir.path()}}), false), std::nullopt);
}

TEST(LogFileSize, OnlyAFileOverTheLimitIsDeleted) {
  TempDir dir;
  struct Case {
    off_t size;
    bool kept;
  };
  // The limit is 5'242'880 bytes (5 MiB). A file of exactly that size is kept and one of 5'242'881
  // is deleted. A kept file keeps its size.
  const Case cases[] = {
      {0, true},          {5'242'879, true},         {5'242'880, true},
      {5'242'881, false}, {64 * 1024 * 1024, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const fs::path path = dir.path() / "telvo.log";
    make_file_of_size(path, c.size);
    remove_oversized_log_file(path);
    EXPECT_EQ(fs::exists(path), c.kept);
    if (c.kept) {
      EXPECT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(c.size));
    }
  }
  // No file yet: nothing to do.
  remove_oversized_log_file(dir.path() / "missing.log");
  // A missing file is not created either.
  EXPECT_FALSE(fs::exists(dir.path() / "missing.log"));
}

TEST(LogFileOpen, AppendsCreatesAndNeverTruncates) {
  TempDir dir;
  const fs::path path = dir.path() / "telvo.log";
  std::ofstream(path) << "eski satır\n";

  // The existing line survives and the new one follows it, so the file is opened write-only,
  // appending and close-on-exec, never truncated. A new file gets 0600 even under umask 022.
  const mode_t old_mask = ::umask(022);
  UniqueFd fd = open_log_file(path);
  ::umask(old_mask);
  ASSERT_TRUE(fd);
  EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  EXPECT_EQ(flags & O_ACCMODE, O_WRONLY);
  EXPECT_NE(flags & O_APPEND, 0);
  ASSERT_EQ(::write(fd.get(), "yeni\n", 5), 5);
  EXPECT_EQ(read_file(path), "eski satır\nyeni\n");

  const fs::path fresh = dir.path() / "fresh.log";
  ::umask(022);
  UniqueFd created = open_log_file(fresh);
  ::umask(old_mask);
  ASSERT_TRUE(created);
  struct stat info {};
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_size, 0);
}

TEST(LogFileOpen, AFileLeftOpenToOthersIsNarrowed) {
  TempDir dir;
  const fs::path path = dir.path() / "telvo.log";
  // Looser modes such as 0644 and 0666 are cut to 0600 on open, and the contents stay.
  for (const mode_t mode : {0644u, 0666u, 0640u, 0600u}) {
    std::ofstream(path) << "eski satır\n";
    ::chmod(path.c_str(), mode);
    UniqueFd fd = open_log_file(path);
    ASSERT_TRUE(fd) << std::oct << mode;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << std::oct << mode;
    EXPECT_EQ(read_file(path), "eski satır\n");
  }
}

TEST(LogFileOpen, InvalidWhenThePathCannotBeOpened) {
  TempDir dir;
  fs::create_directory(dir.path() / "telvo.log");
  // A directory in the file's place, or a missing parent folder, gives an invalid descriptor
  // rather than creating anything.
  EXPECT_FALSE(open_log_file(dir.path() / "telvo.log"));
  EXPECT_FALSE(open_log_file(dir.path() / "missing" / "telvo.log"));
}

TEST(LogFileWriter, EachWriterIsACloseOnExecDuplicateAppendingToTheFile) {
  TempDir dir;
  const fs::path path = dir.path() / "telvo.log";
  LogFile file(open_log_file(path));
  // Each make_writer call returns a separate close-on-exec duplicate. Both append to the same file
  // in write order.
  UniqueFd first = file.make_writer();
  UniqueFd second = file.make_writer();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(first.get(), second.get());
  EXPECT_NE(::fcntl(first.get(), F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_EQ(::write(first.get(), "bir\n", 4), 4);
  ASSERT_EQ(::write(second.get(), "iki\n", 4), 4);
  EXPECT_EQ(read_file(path), "bir\niki\n");
}

// Records written at once from many threads land whole, one per line.
TEST(LogFileWriter, ConcurrentRecordsNeverInterleave) {
  TempDir dir;
  const fs::path path = dir.path() / "telvo.log";
  const Logger logger(Filter::info(),
                      std::make_unique<FileSink>(std::make_unique<LogFile>(open_log_file(path))));
  // 8 threads write 2000 records each. Every line must match the whole record pattern and carry
  // the pad length computed for its thread and seq, and the set of (thread, seq) pairs shows no
  // record was lost or repeated.
  constexpr int kThreads = 8;
  constexpr int kRecords = 2000;
  const auto pad_length = [](int thread, int seq) {
    // Pad lengths spread from 0 to 2999 bytes. For example, thread 1 with seq 2 gives (74 + 101) %
    // 3000 = 175.
    return static_cast<std::size_t>((seq * 37 + thread * 101) % 3000);
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&logger, &pad_length, t] {
      for (int seq = 0; seq < kRecords; ++seq) {
        const std::array<Field, 3> fields{Field("thread", t), Field("seq", seq),
                                          Field("pad", std::string(pad_length(t, seq), 'x'))};
        logger.emit(Level::Info, "kayıt", fields);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::regex record(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO kayıt thread=(\d+) seq=(\d+) pad=(x*))");
  std::ifstream file(path);
  std::string line;
  std::set<std::pair<int, int>> seen;
  int lines = 0;
  while (std::getline(file, line)) {
    ++lines;
    std::smatch match;
    if (!std::regex_match(line, match, record)) {
      ADD_FAILURE() << "line " << lines << " is not one whole record: " << line.substr(0, 120);
      // Stop at the first broken line so one interleaving does not flood the output.
      break;
    }
    const int t = std::stoi(match[1]);
    const int seq = std::stoi(match[2]);
    EXPECT_EQ(static_cast<std::size_t>(match[3].length()), pad_length(t, seq));
    seen.emplace(t, seq);
  }
  EXPECT_EQ(lines, kThreads * kRecords);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRecords));
}

// Out of descriptors: the record goes to standard error with a notice, and the
// program goes on. Lowering the descriptor limit runs in a child process.
TEST(LogFileWriterDeathTest, FailedDuplicateGoesToStandardErrorAndTheProgramGoesOn) {
  TempDir dir;
  const fs::path path = dir.path() / "telvo.log";
  const auto child = [&path] {
    // The sink opens the file before the limit is lowered to 64. The loop then uses up every free
    // descriptor, so the sink's duplicate fails with EMFILE. The record goes to standard error
    // after an error notice, and the file stays empty. Exit code 2 marks a failed setrlimit.
    const FileSink sink(std::make_unique<LogFile>(open_log_file(path)));
    const rlimit limit{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
    while (::open("/dev/null", O_RDONLY) >= 0) {
    }
    sink.write("2026-01-31T09:05:07.123456Z  INFO kayıp olmayan kayıt\n");
    _exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
              "Z ERROR log dosyası kopyalanamadı error=Too many open files\n"
              "2026-01-31T09:05:07.123456Z  INFO kayıp olmayan kayıt\n");
  EXPECT_EQ(read_file(path), "");
}

// Standard output may be a pipe whose reader is gone: the record is lost, the
// program goes on, and no SIGPIPE is left behind for later.
TEST(LogStreamDeathTest, BrokenPipeLosesTheRecordButNotTheProcess) {
  const auto child = [] {
    int ends[2];
    if (::pipe(ends) != 0) _exit(2);
    ::close(ends[0]);
    const StreamSink sink(ends[1], false);
    sink.write("2026-01-31T09:05:07.123456Z  INFO okuyan yok\n");
    if (write_record(ends[1], "ikinci\n")) _exit(3);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) _exit(4);
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    if (sigismember(&mask, SIGPIPE)) _exit(5);
    _exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace telvo::log
