#include "files/process_umask.h"
#include "main/startup.h"

int main(int argc, char** argv) {
  // Before any thread or child process: WebKit's processes inherit the mask.
  telvo::files::restrict_process_umask();
  return telvo::run_main(argc, argv);
}
