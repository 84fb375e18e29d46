// Network namespaces for code that must meet the real kernel: the kernel
// tests and the benchmark build their small networks in them and run the
// code under test inside.
//
// A namespace is created under a unique name so that `ip -n NAME` can wire it
// up to others; once the wiring is done, Detach() removes the name and the
// open descriptor alone keeps the namespace alive.  From then on the
// namespace, its links and neighbour tables vanish with this process however
// it ends.
#pragma once

#include <string>
#include <vector>

namespace netns_lab {

// Runs a program with arguments (searched in PATH, then /usr/sbin and
// /sbin), feeding `input` to its standard input.  Gives its exit status, or
// -1 when it could not be run or was killed; standard output and error end
// up in *output when given.
int Run(const std::vector<std::string>& argv, const std::string& input = "",
        std::string* output = nullptr);

// Why namespaces cannot be used here, or "" when they can.  Tests skip with
// this text.
std::string WhyUnavailable();

class Netns {
 public:
  // Named "mvl-<owner>-<pid>-<n>-<role>"; `owner` ("kernel", "bench") has no
  // dash.  Names of an owner whose process is gone are removed first.
  Netns(const std::string& owner, const std::string& role);
  ~Netns();
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }
  const std::string& error() const { return error_; }
  int fd() const { return fd_; }

  // Runs `ip -batch -` inside the namespace with one command per line.
  // false, with the reason in error(), when a command fails.
  bool Ip(const std::string& commands);

  // Removes the name (see above); `ip -n NAME` no longer reaches it.
  void Detach();

 private:
  std::string name_;
  std::string error_;
  int fd_ = -1;
  bool named_ = false;
};

// Moves the calling thread into a namespace for this object's lifetime and
// back afterwards.  Sockets opened and programs started meanwhile belong to
// that namespace; so does /proc/sys/net.
class Enter {
 public:
  explicit Enter(const Netns& ns);
  ~Enter();
  Enter(const Enter&) = delete;
  Enter& operator=(const Enter&) = delete;
  bool ok() const { return ok_; }

 private:
  int home_ = -1;
  bool ok_ = false;
};

// Writes a value to a file under /proc/sys (path relative to it, e.g.
// "net/ipv4/neigh/h0/locktime") in the calling thread's namespace.
bool WriteSysctl(const std::string& path, const std::string& value);

}  // namespace netns_lab
