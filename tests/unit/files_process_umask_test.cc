// The private mask of the program, and the user's mask it keeps for what is
// the user's: downloads and the programs it starts.
#include "files/process_umask.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace telvo::files {
namespace {

// Runs restrict_process_umask() in a child, so the remembered mask of this
// process stays untouched for the other tests; the child exits with what it
// saw, one check per bit.
int in_child(mode_t start_mask, int (*check)()) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::umask(start_mask);
    restrict_process_umask();
    ::_exit(check());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

mode_t current_mask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

TEST(FilesProcessUmask, TheProcessGetsThePrivateMaskAndKeepsTheUsersOne) {
  struct Case {
    mode_t start;
    mode_t file_mode;
    mode_t folder_mode;
  };
  for (const Case& c : {Case{022, 0644, 0755}, Case{002, 0664, 0775}, Case{077, 0600, 0700}}) {
    SCOPED_TRACE(c.start);
    static Case current;
    current = c;
    const int seen = in_child(c.start, [] {
      int wrong = 0;
      if (current_mask() != 077) wrong |= 1;
      if (user_umask() != current.start) wrong |= 2;
      if (user_file_mode() != current.file_mode) wrong |= 4;
      if (user_folder_mode() != current.folder_mode) wrong |= 8;
      // A second call does not forget the user's mask.
      restrict_process_umask();
      if (user_umask() != current.start || current_mask() != 077) wrong |= 16;
      return wrong;
    });
    EXPECT_EQ(seen, 0);
  }
}

TEST(FilesProcessUmask, AStartedProgramGetsTheUsersMaskBack) {
  const int seen = in_child(027, [] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      restore_user_umask_in_child();  // as between fork and exec
      ::_exit(static_cast<int>(current_mask()));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The program itself stays private.
    if (current_mask() != 077) return 100;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
  });
  EXPECT_EQ(seen, 027);
}

TEST(FilesProcessUmask, WithoutThePrivateMaskTheCurrentMaskIsTheUsers) {
  const mode_t old_mask = ::umask(027);
  const mode_t seen = user_umask();
  const mode_t file_mode = user_file_mode();
  ::umask(old_mask);
  // Only while this process never restricted its mask (no test does here).
  EXPECT_EQ(seen, 027u);
  EXPECT_EQ(file_mode, 0640u);
}

}  // namespace
}  // namespace telvo::files
