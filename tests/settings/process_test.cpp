// POSIX process services: the executable's path and the single-instance
// marker.

#include "platform/process.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/winapi.h"

namespace {

std::string SelfPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(GetModuleFileNameA, CutsLikeWindows) {
  const std::string self = SelfPath();
  const DWORD len = static_cast<DWORD>(self.size());
  ASSERT_GT(len, 5u);
  struct {
    DWORD size;
    DWORD result;
    std::string text;
  } const cases[] = {
      {MAX_PATH * 4, len, self},
      {len + 1, len, self},
      {len, len, self.substr(0, len - 1)},
      {5, 5, self.substr(0, 4)},
      {1, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    char buf[MAX_PATH * 4 + 8];
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(GetModuleFileNameA(nullptr, buf, c.size), c.result);
    EXPECT_EQ(std::string(buf), c.text);
    EXPECT_EQ(buf[c.size], 'Z') << "wrote past the buffer";
  }
  char buf[4] = {'Z', 'Z', 'Z', 'Z'};
  EXPECT_EQ(GetModuleFileNameA(nullptr, buf, 0), 0u);
  EXPECT_EQ(buf[0], 'Z');
  int other = 0;
  EXPECT_EQ(GetModuleFileNameA(&other, buf, sizeof buf), 0u);
}

TEST(ExitProcess, EndsAtOnceWithTheCode) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    static int s_fd;
    s_fd = fds[1];
    close(fds[0]);
    // An exit handler that must not run.
    atexit([] {
      if (write(s_fd, "x", 1) != 1) {
      }
    });
    ExitProcess(42);
  }
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), 0) << "exit handlers ran";
  close(fds[0]);
}

// Lock files made by these tests, removed when they end.
class SingleInstance : public ::testing::Test {
 protected:
  std::string Name(const char* tag) {
    std::string name = "mvl-settings-" + std::to_string(getpid()) + "-" + tag;
    names_.push_back(name);
    return name;
  }
  void TearDown() override {
    for (const std::string& n : names_) {
      unlink(("/run/lock/" + n + ".lock").c_str());
      unlink(("/tmp/" + n + ".lock").c_str());
    }
  }

  // Runs body in a child process and gives its exit code (-1 if it died).
  template <typename F>
  static int InChild(F body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
      return -1;
    }
    return WEXITSTATUS(status);
  }

 private:
  std::vector<std::string> names_;
};

TEST_F(SingleInstance, OneHolderAtATime) {
  const std::string held = Name("held");
  const std::string other = Name("other");
  ASSERT_EQ(ClaimSingleInstance(held.c_str()), 1);
  // Another process is refused that marker but may have another one.
  EXPECT_EQ(InChild([&] { return ClaimSingleInstance(held.c_str()); }), 0);
  EXPECT_EQ(InChild([&] { return ClaimSingleInstance(other.c_str()); }), 1);
  // The child has ended, so its marker is free again.
  EXPECT_EQ(ClaimSingleInstance(other.c_str()), 1);
  // The holder itself cannot claim it a second time either.
  EXPECT_EQ(ClaimSingleInstance(held.c_str()), 0);
}

TEST_F(SingleInstance, HoldsAcrossNetworkNamespaces) {
  const std::string held = Name("netns");
  ASSERT_EQ(ClaimSingleInstance(held.c_str()), 1);
  // The child's namespace is anonymous and goes away with the child.
  int result = InChild([&] {
    if (unshare(CLONE_NEWNET) != 0) return 77;
    return ClaimSingleInstance(held.c_str());
  });
  if (result == 77) GTEST_SKIP() << "no permission to make a network namespace";
  EXPECT_EQ(result, 0);
}

}  // namespace
