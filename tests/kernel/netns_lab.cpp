#include "tests/kernel/netns_lab.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/neigh/rtnl.h"

namespace netns_lab {

namespace {

constexpr char kNamePrefix[] = "mvl-";
constexpr char kRunDir[] = "/run/netns";

std::atomic<int> g_counter{0};

void WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The pid that a namespace name of ours carries
// ("mvl-<owner>-<pid>-<n>-<role>").
pid_t OwnerOf(const char* name) {
  const char* p = name + sizeof(kNamePrefix) - 1;
  p = std::strchr(p, '-');
  if (p == nullptr) return 0;
  return static_cast<pid_t>(std::atol(p + 1));
}

// Names left behind by an earlier run that was killed before it could
// detach them; their owner is gone.
void RemoveStaleNames(const std::string& owner) {
  DIR* dir = opendir(kRunDir);
  if (dir == nullptr) return;
  const std::string prefix = kNamePrefix + owner + "-";
  std::vector<std::string> stale;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) {
      continue;
    }
    const pid_t pid = OwnerOf(entry->d_name);
    if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) {
      stale.push_back(entry->d_name);
    }
  }
  closedir(dir);
  for (const std::string& name : stale) Run({"ip", "netns", "delete", name});
}

}  // namespace

int Run(const std::vector<std::string>& argv, const std::string& input,
        std::string* output) {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return -1;
  }
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string sbin = "/usr/sbin/" + argv[0];
  const std::string root_sbin = "/sbin/" + argv[0];

  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    execvp(args[0], args.data());
    execv(sbin.c_str(), args.data());
    execv(root_sbin.c_str(), args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return -1;
  }
  // Commands are short: the whole input fits in the pipe before the child
  // reads, or the child reads it while we write; output is read afterwards.
  signal(SIGPIPE, SIG_IGN);
  WriteAll(in[1], input);
  close(in[1]);
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(out[0], chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string WhyUnavailable() {
  if (geteuid() != 0) {
    return "these tests need root (CAP_SYS_ADMIN and CAP_NET_ADMIN) to create "
           "network namespaces";
  }
  Netns probe("probe", "check");
  if (!probe.ok()) {
    return "network namespaces are unavailable: " + probe.error();
  }
  return "";
}

Netns::Netns(const std::string& owner, const std::string& role) {
  RemoveStaleNames(owner);
  name_ = kNamePrefix + owner + "-" + std::to_string(getpid()) + "-" +
          std::to_string(++g_counter) + "-" + role;
  std::string output;
  if (Run({"ip", "netns", "add", name_}, "", &output) != 0) {
    error_ = "`ip netns add " + name_ + "` failed: " + output;
    return;
  }
  named_ = true;
  const std::string path = std::string(kRunDir) + "/" + name_;
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = "cannot open " + path + ": " + std::strerror(errno);
    Detach();
  }
}

Netns::~Netns() {
  Detach();
  if (fd_ >= 0) close(fd_);
}

void Netns::Detach() {
  if (!named_) return;
  named_ = false;
  Run({"ip", "netns", "delete", name_});
}

bool Netns::Ip(const std::string& commands) {
  Enter inside(*this);
  if (!inside.ok()) {
    error_ = "cannot enter namespace " + name_;
    return false;
  }
  std::string output;
  if (Run({"ip", "-batch", "-"}, commands, &output) != 0) {
    error_ = "ip -batch failed in " + name_ + ": " + output;
    return false;
  }
  return true;
}

Enter::Enter(const Netns& ns) {
  home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (home_ < 0 || !ns.ok()) return;
  rtnl::NamespaceMoving();
  ok_ = setns(ns.fd(), CLONE_NEWNET) == 0;
}

Enter::~Enter() {
  if (home_ < 0) return;
  if (ok_) rtnl::NamespaceMoving();
  if (ok_ && setns(home_, CLONE_NEWNET) != 0) {
    // Going on in the wrong namespace would let later code act on the
    // host's tables.
    std::perror("setns back to the original network namespace");
    std::abort();
  }
  close(home_);
}

bool WriteSysctl(const std::string& path, const std::string& value) {
  const std::string full = "/proc/sys/" + path;
  const int fd = open(full.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = write(fd, value.data(), value.size()) ==
                    static_cast<ssize_t>(value.size());
  close(fd);
  return done;
}

}  // namespace netns_lab
