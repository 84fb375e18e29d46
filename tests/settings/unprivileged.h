// Runs a piece of a test in a child process that may not create files in a
// folder the test has made read-only.  Root may create files anywhere, so a
// child of root first becomes user and group nobody.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

// fn's result (0..253) is the child's exit status; -1 when the child could
// not drop its rights or did not end normally.
template <typename Fn>
int RunWithoutFolderWrites(Fn fn) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const gid_t kNobody = 65534;
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
                           setuid(kNobody) != 0)) {
      _exit(254);
    }
    _exit(fn());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 254 ? -1 : WEXITSTATUS(status);
}
