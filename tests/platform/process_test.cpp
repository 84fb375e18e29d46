// POSIX process services: the executable's path and the single-instance
// marker.

#include "platform/process.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/winapi.h"
#include "tests/named_cases.h"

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

// Every case runs with an empty /run of its own: the test process moves
// into a private mount namespace with a tmpfs there, so that the markers
// made here never meet the machine's.  Needs root; skipped without.
class SingleInstance : public ::testing::Test {
 protected:
  static constexpr const char* kDir = "/run/Movelinth";

  void SetUp() override {
    if (s_nPrivateRun < 0) {
      s_nPrivateRun =
          geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
          mount("mvl-run", "/run", "tmpfs", 0, "mode=755") == 0;
    }
    if (!s_nPrivateRun) GTEST_SKIP() << "needs root and a mount namespace";
  }

  void TearDown() override {
    ReleaseSingleInstance();
    // The next test starts from an empty /run again; never the machine's.
    if (s_nPrivateRun != 1) return;
    if (system("rm -rf /run/Movelinth /run/lock") != 0) {
      ADD_FAILURE() << "cannot empty /run";
    }
  }

  // 1 once this process runs with a private /run, 0 when it cannot.
  static int s_nPrivateRun;

  static std::string Name(const char* tag) {
    return "mvl-settings-" + std::to_string(getpid()) + "-" + tag;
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

  // Becomes an ordinary user who may not change the neighbour table.
  static bool BecomeNobody() {
    return setgroups(0, nullptr) == 0 && setgid(65534) == 0 &&
           setuid(65534) == 0;
  }

  // Permission bits and owner of a path, as "0755 0".
  static std::string ModeAndOwner(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "missing";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04o %u", st.st_mode & 07777,
                  static_cast<unsigned>(st.st_uid));
    return buf;
  }
};

int SingleInstance::s_nPrivateRun = -1;

TEST_F(SingleInstance, OneHolderAtATime) {
  const std::string held = Name("held");
  const std::string other = Name("other");
  ASSERT_EQ(ClaimSingleInstance(held.c_str()), 1);
  // Another process is refused that marker but may have another one.
  EXPECT_EQ(InChild([&] { return ClaimSingleInstance(held.c_str()); }), 0);
  EXPECT_EQ(InChild([&] { return ClaimSingleInstance(other.c_str()); }), 1);
  // The child has ended, so its marker is free again.
  EXPECT_EQ(InChild([&] { return ClaimSingleInstance(other.c_str()); }), 1);
  // The holder itself cannot claim it a second time either.
  EXPECT_EQ(ClaimSingleInstance(held.c_str()), 0);
  // Given up, it is free for the next process.
  ReleaseSingleInstance();
  EXPECT_EQ(InChild([&] { return ClaimSingleInstance(held.c_str()); }), 1);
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

// Whatever the umask of the first instance, the marker gets the same
// permissions, a second start by root or by another user ends, and that
// user can neither open the marker nor create anything beside it.
struct UmaskCase {
  const char* name;
  mode_t mask;
};
const UmaskCase kUmaskCases[] = {
    {"umask 022", 022}, {"umask 077", 077}, {"umask 0", 0}};
using OneInstance = WithCases<SingleInstance, UmaskCase>;

TEST_P(OneInstance, WhateverTheUmask) {
  const std::string name = Name("umask");
  const std::string path = std::string(kDir) + "/" + name + ".lock";
  const mode_t old = umask(GetParam().mask);
  const int claimed = ClaimSingleInstance(name.c_str());
  umask(old);
  ASSERT_EQ(claimed, 1);
  EXPECT_EQ(ModeAndOwner(kDir), "0755 0");
  EXPECT_EQ(ModeAndOwner(path), "0600 0");
  EXPECT_EQ(InChild([&] { return ClaimSingleInstance(name.c_str()); }), 0);
  EXPECT_EQ(InChild([&] {
              if (!BecomeNobody()) return 99;
              if (ClaimSingleInstance(name.c_str()) != 0) return 1;
              if (open(path.c_str(), O_RDONLY) >= 0) return 2;
              if (open((std::string(kDir) + "/x").c_str(), O_RDONLY | O_CREAT,
                       0644) >= 0) {
                return 3;
              }
              return 0;
            }),
            0)
      << "1: claimed, 2: opened the marker, 3: created a file beside it";
}

INSTANTIATE_TEST_SUITE_P(SingleInstance, OneInstance,
                         ::testing::ValuesIn(kUmaskCases), ByCaseName());

// An administrator may hand the marker to a group whose members run the
// guard with a capability instead of as root: they can then hold it, and
// it still admits one instance; anyone outside the group cannot open it.
TEST_F(SingleInstance, MarkerHandedToAGroupByTheAdministrator) {
  ASSERT_EQ(system("mkdir -m 0755 /run/Movelinth && "
                   "install -m 0640 -g 65534 /dev/null "
                   "/run/Movelinth/Movelinth.lock"),
            0);
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t member = fork();
  ASSERT_GE(member, 0);
  if (member == 0) {
    close(ready[0]);
    close(release[1]);
    if (!BecomeNobody()) _exit(99);
    const char c = ClaimSingleInstance("Movelinth") == 1 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(4);
    char buf;
    while (read(release[0], &buf, 1) > 0) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char c = 0;
  EXPECT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  EXPECT_EQ(c, 'y') << "the group's member could not claim the marker";
  EXPECT_EQ(ClaimSingleInstance("Movelinth"), 0);
  EXPECT_EQ(InChild([] {
              if (setgroups(0, nullptr) != 0 || setgid(65533) != 0 ||
                  setuid(65533) != 0) {
                return 99;
              }
              return ClaimSingleInstance("Movelinth");
            }),
            0);
  // The administrator's permissions stay as they were.
  EXPECT_EQ(ModeAndOwner(std::string(kDir) + "/Movelinth.lock"), "0640 0");
  close(release[1]);
  int status = 0;
  ASSERT_EQ(waitpid(member, &status, 0), member);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A start that cannot take the marker names it for the administrator, with
// the group that may take it; a lock on it vouches for no instance, since
// any member of that group can hold one.
TEST_F(SingleInstance, MarkerDescribedWithItsGroupAndNeverVouchedFor) {
  char sz[256];
  DescribeSingleInstanceMarker("Movelinth", sz, sizeof sz);
  EXPECT_STREQ(sz, "/run/Movelinth/Movelinth.lock");  // not there yet
  ASSERT_EQ(system("mkdir -m 0755 /run/Movelinth && "
                   "install -m 0640 -g 65534 /dev/null "
                   "/run/Movelinth/Movelinth.lock"),
            0);
  const struct group* gr = getgrgid(65534);
  ASSERT_NE(gr, nullptr);
  DescribeSingleInstanceMarker("Movelinth", sz, sizeof sz);
  EXPECT_EQ(std::string(sz), std::string("/run/Movelinth/Movelinth.lock "
                                         "(group ") +
                                 gr->gr_name + ")");
  // Cut to the room given, and terminated.
  DescribeSingleInstanceMarker("Movelinth", sz, 8);
  EXPECT_STREQ(sz, "/run/Mo");

  ASSERT_EQ(ClaimSingleInstance("Movelinth"), 1);
  EXPECT_EQ(InChild([] {
              return ClaimSingleInstance("Movelinth") * 10 +
                     IsSingleInstanceVouchedFor();
            }),
            0);
}

// What an ordinary user manages to hold beforehand never stops a
// privileged start, which then holds the one marker that counts.
struct SquatCase {
  const char* name;
  const char* setup;   // run by root first
  const char* squat;   // run as the ordinary user, who then holds flock
  const char* locked;  // the file that user locks
};
const SquatCase kSquatCases[] = {
    {"the world-writable lock directory", "mkdir -m 1777 /run/lock", "",
     "/run/lock/Movelinth.lock"},
    {"a marker planted through a directory left writable",
     "mkdir -m 0777 /run/Movelinth", "", "/run/Movelinth/Movelinth.lock"},
    {"a pipe planted in the marker's place", "mkdir -m 0777 /run/Movelinth",
     "mkfifo /run/Movelinth/Movelinth.lock", ""},
    {"a link planted in the marker's place", "mkdir -m 0777 /run/Movelinth",
     "ln -s /tmp /run/Movelinth/Movelinth.lock", ""},
};
using UserCannotSquat = WithCases<SingleInstance, SquatCase>;

TEST_P(UserCannotSquat, APrivilegedStart) {
  const SquatCase& c = GetParam();
  ASSERT_EQ(system(c.setup), 0);
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t squatter = fork();
  ASSERT_GE(squatter, 0);
  if (squatter == 0) {
    close(ready[0]);
    close(release[1]);
    if (!BecomeNobody()) _exit(99);
    // It tries the real thing first; it must not get it.
    if (ClaimSingleInstance("Movelinth") != 0) _exit(1);
    if (*c.squat != '\0' && system(c.squat) != 0) _exit(2);
    if (*c.locked != '\0') {
      const int fd = open(c.locked, O_RDONLY | O_CREAT, 0644);
      if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) _exit(3);
    }
    if (write(ready[1], "r", 1) != 1) _exit(4);
    char buf;
    while (read(release[0], &buf, 1) > 0) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char buf = 0;
  const bool bReady = read(ready[0], &buf, 1) == 1;
  close(ready[0]);
  EXPECT_TRUE(bReady) << "the ordinary user's preparations failed";
  EXPECT_EQ(ClaimSingleInstance("Movelinth"), 1);
  EXPECT_EQ(ModeAndOwner(kDir), "0755 0");
  EXPECT_EQ(ModeAndOwner(std::string(kDir) + "/Movelinth.lock"), "0600 0");
  EXPECT_EQ(InChild([] { return ClaimSingleInstance("Movelinth"); }), 0);
  close(release[1]);
  int status = 0;
  ASSERT_EQ(waitpid(squatter, &status, 0), squatter);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "squatter status " << status;
}

INSTANTIATE_TEST_SUITE_P(SingleInstance, UserCannotSquat,
                         ::testing::ValuesIn(kSquatCases), ByCaseName());

// A process that handed over sees when the copy it started holds the
// marker: by the kernel's lock table, so even a user who may not open the
// marker file sees it, and only a lock on the marker itself counts.
TEST_F(SingleInstance, TakenSeenWithoutOpeningTheMarker) {
  const std::string name = Name("taken");
  EXPECT_EQ(IsSingleInstanceTaken(name.c_str()), 0) << "no marker yet";
  // Claimed and given up again: the file stays, nobody holds it.
  ASSERT_EQ(ClaimSingleInstance(name.c_str()), 1);
  EXPECT_EQ(IsSingleInstanceTaken(name.c_str()), 1);
  ReleaseSingleInstance();
  EXPECT_EQ(IsSingleInstanceTaken(name.c_str()), 0);

  // A lock on a file of the same name elsewhere is no marker.
  ASSERT_EQ(system("mkdir -p -m 1777 /run/lock"), 0);
  const int fdOther =
      open(("/run/lock/" + name + ".lock").c_str(), O_RDONLY | O_CREAT, 0644);
  ASSERT_GE(fdOther, 0);
  ASSERT_EQ(flock(fdOther, LOCK_EX | LOCK_NB), 0);

  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(ready[0]);
    close(release[1]);
    const char c = ClaimSingleInstance(name.c_str()) == 1 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(4);
    char buf;
    while (read(release[0], &buf, 1) > 0) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char c = 0;
  EXPECT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(IsSingleInstanceTaken(name.c_str()), 1);
  EXPECT_EQ(InChild([&] {
              if (!BecomeNobody()) return 99;
              return IsSingleInstanceTaken(name.c_str());
            }),
            1)
      << "a user who may not open the marker does not see it taken";
  close(release[1]);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  // The holder has ended: free again, though the other lock stays.
  EXPECT_EQ(IsSingleInstanceTaken(name.c_str()), 0);
  close(fdOther);
  // Looking took nothing: the next claim is had.
  EXPECT_EQ(InChild([&] { return ClaimSingleInstance(name.c_str()); }), 1);
}

}  // namespace
