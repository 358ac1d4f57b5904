// The process's file-creation mask. Everything the program keeps for itself
// (settings, the log, the web engine's cookies, storage and caches) must be
// readable by the user alone, and WebKit creates most of those files in its
// own processes, which inherit the mask of this one. So the program runs with
// the mask 077, set first thing in main before any thread or child process
// exists, and remembers the user's own mask for what is the user's: downloads
// and the programs it starts for the user (the default URL handler).
#pragma once

#include <sys/types.h>

namespace telvo::files {

// Sets the mask 077 and remembers the mask the process was started with.
// Call once, first thing in main, while the process has a single thread.
// Later calls only set 077 again; the first remembered mask stays.
void restrict_process_umask();

// The mask the user started the program with. Before
// restrict_process_umask() (in tests) it is the process's current mask.
mode_t user_umask();

// Modes a file or folder gets when it is the user's rather than the program's:
// 0666 and 0777 less the user's mask (0644 and 0755 with the usual 022).
mode_t user_file_mode();
mode_t user_folder_mode();

// Sets the user's mask back in a child process between fork and exec, so a
// program started for the user (a browser, a mail client) creates its files
// as the user expects. Only async-signal-safe calls: usable as a GSpawn or
// GSubprocessLauncher child set-up function.
void restore_user_umask_in_child();

}  // namespace telvo::files
