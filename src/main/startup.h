// The program's start-up sequence.
#pragma once

namespace telvo {

// The window-state file in the configuration folder.
inline constexpr char kWindowStateFileName[] = ".window-state.json";

// Logging, launch options, facilities, application context, application and
// event loop, in that order. Returns the event loop's exit code.
int run_main(int argc, char** argv);

}  // namespace telvo
