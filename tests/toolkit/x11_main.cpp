// Runs the X11 tests on a private Xvfb server that this process starts on a
// free display and ends by its PID.  Without Xvfb none of the tests can run:
// the binary exits 77 without running any, which ctest reports as skipped
// (every case skipping would exit 0 and show as passed).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/runtime_dir.h"

std::string g_xDisplay;  // empty: no X server

namespace {

pid_t StartXvfb(std::string* pDisplay) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The server ends with this process, also when a test crashes or the
    // test runner kills it at its timeout.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    // -displayfd picks a free display and reports it once the server runs.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0",
           "1024x768x24", "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 30000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  *pDisplay = ":" + number;
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  UseTestRuntimeDir();
  ::testing::InitGoogleTest(&argc, argv);
  std::string display;
  const pid_t xvfb = StartXvfb(&display);
  if (xvfb > 0) {
    g_xDisplay = display;
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    std::fprintf(stderr, "SKIP: no Xvfb, the X11 tests cannot run\n");
    return 77;
  }
  int rc;
  {
    QApplication app(argc, argv);
    rc = RUN_ALL_TESTS();
  }
  if (xvfb > 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
  }
  return rc;
}
