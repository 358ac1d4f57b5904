// Checking what a piece of code logs: the code runs in a death-test child
// with a logger on standard error, and the parent matches that output.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/log_filter.h"
#include "log/logger.h"

namespace telvo::testing {

// POSIX extended regular expression for the literal `text`.
inline std::string literal(std::string_view text) {
  std::string escaped;
  for (char ch : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(ch) != std::string_view::npos) escaped += '\\';
    escaped += ch;
  }
  return escaped;
}

// The whole standard error of a child whose logger wrote exactly the records
// matching `patterns`, each "<LEVEL> <message and fields>".
inline std::string only_records(const std::vector<std::string>& patterns) {
  std::string pattern = "^";
  for (const std::string& line : patterns) pattern += "[-0-9T:.]+Z +" + line + "\n";
  return pattern + "$";
}

// Runs `scenario` with a logger that passes `filter` and writes to standard
// error, then ends the process: status 0 when the scenario returned true.
// For death-test children only: a logger is installed for good.
[[noreturn]] inline void run_logged(std::string_view filter,
                                    const std::function<bool()>& scenario) {
  log::install_logger(std::make_unique<log::Logger>(
      *log::Filter::parse(filter), std::make_unique<log::StreamSink>(STDERR_FILENO, false)));
  const bool ok = scenario();
  std::fflush(stderr);
  _exit(ok ? 0 : 1);
}

}  // namespace telvo::testing
