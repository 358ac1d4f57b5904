// A stand-in for the desktop's opener: an executable "xdg-open" in a folder
// of its own, which records the arguments of every call and exits with a
// status the test chooses. The folder's path travels in the environment, so
// a death-test child (also one that re-runs the test from the start) records
// into the folder its parent reads.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/log_filter.h"
#include "log/logger.h"

namespace telvo::testing {

class FakeOpener {
 public:
  FakeOpener() {
    constexpr const char* kVariable = "TELVO_TEST_FAKE_OPENER";
    if (const char* existing = std::getenv(kVariable)) {
      folder_ = existing;
    } else {
      char pattern[] = "/tmp/telvo-opener-XXXXXX";
      folder_ = g_mkdtemp(pattern);
      setenv(kVariable, folder_.c_str(), 1);
      owner_ = true;
    }
    const std::filesystem::path script = folder_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; "
                          << "done; } >> '" << (folder_ / "calls").string() << "'\n"
                          << "exit \"$(cat '" << (folder_ / "status").string() << "')\"\n";
    chmod(script.c_str(), 0755);
    set_status(0);
  }
  ~FakeOpener() {
    if (owner_) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
      unsetenv("TELVO_TEST_FAKE_OPENER");
    }
  }
  FakeOpener(const FakeOpener&) = delete;
  FakeOpener& operator=(const FakeOpener&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

  // The exit status of the following calls.
  void set_status(int status) { std::ofstream(folder_ / "status") << status << "\n"; }

  void clear() {
    std::error_code ignored;
    std::filesystem::remove(folder_ / "calls", ignored);
  }

  // The argument lists (program name left out) of the calls so far.
  std::vector<std::vector<std::string>> calls() const {
    std::ifstream in(folder_ / "calls", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<std::string>> calls;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t line_end = text.find('\n', at);
      if (line_end == std::string::npos) break;
      const int count = std::stoi(text.substr(at, line_end - at));
      at = line_end + 1;
      std::vector<std::string> argv;
      for (int i = 0; i < count; ++i) {
        const std::size_t end = text.find('\0', at);
        if (end == std::string::npos) break;
        argv.push_back(text.substr(at, end - at));
        at = end + 1;
      }
      calls.push_back(std::move(argv));
    }
    return calls;
  }

 private:
  std::filesystem::path folder_;
  bool owner_ = false;
};

// Writes records to standard error and counts them.
class CountingSink final : public log::Sink {
 public:
  explicit CountingSink(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) {}
  bool colour() const override { return false; }
  void write(std::string_view record) const override {
    std::fwrite(record.data(), 1, record.size(), stderr);
    ++*count_;
  }

 private:
  std::shared_ptr<std::atomic<int>> count_;
};

// For death-test children: puts `path_first` first on PATH, installs a
// logger for `filter` on standard error, runs `scenario` and then the main
// loop until `records` records were written (the opener's outcome is logged
// when it exits) and a little longer, and ends the process: status 0 when the
// scenario returned true and exactly that many records came.
// The number of records written so far in a run_with_opener child.
inline std::shared_ptr<std::atomic<int>>& opener_record_count() {
  static std::shared_ptr<std::atomic<int>> count;
  return count;
}

// Inside a run_with_opener scenario: runs the main context until `records`
// records have been written (at most 10 s), so that openers started one after
// the other are logged in that order.
inline void wait_for_opener_records(int records) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (*opener_record_count() < records && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
}

[[noreturn]] inline void run_with_opener(const std::filesystem::path& path_first,
                                         std::string_view filter, int records,
                                         const std::function<bool()>& scenario) {
  const char* path = std::getenv("PATH");
  setenv("PATH", (path_first.string() + ":" + (path ? path : "")).c_str(), 1);
  auto count = std::make_shared<std::atomic<int>>(0);
  opener_record_count() = count;
  log::install_logger(std::make_unique<log::Logger>(*log::Filter::parse(filter),
                                                    std::make_unique<CountingSink>(count)));
  bool ok = scenario();
  // A while longer once the records are there, so that one too many shows.
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  bool complete = false;
  while (Clock::now() < deadline) {
    if (!complete && *count >= records) {
      complete = true;
      deadline = Clock::now() + std::chrono::milliseconds(300);
    }
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  ok = ok && *count == records;
  std::fflush(stderr);
  _exit(ok ? 0 : 1);
}

}  // namespace telvo::testing
