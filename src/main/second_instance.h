// What the running instance does when the program is started again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/core/application.h"

namespace telvo {

// The `url` field of the second-start event: the redacted address of the
// first "--url" value among `argv` (program path included), or "-".
std::string second_start_url_field(const std::vector<std::string>& argv);

// Called by the single-instance facility with the second start's arguments
// and working folder: logs the hand-over and brings the main window forward.
// The second start's address is only logged, never opened.
void on_second_instance(shell::AppHandle app, std::vector<std::string> argv, std::string cwd);

}  // namespace telvo
