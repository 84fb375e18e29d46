#include "platform/linux/netlink/neigh_client.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <iterator>
#include <optional>

namespace neigh_client {

namespace {

using Clock = std::chrono::steady_clock;

// A helper that ended or failed to start is started again no sooner than
// this after the last start: once a tick of the guard at most.
constexpr auto kRestartGap = std::chrono::milliseconds(900);

// The network namespace of the calling thread, and the process: a helper
// serves the namespace it was started in and the process that started it.
struct Place {
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
  pid_t pid = 0;

  static Place Here() {
    Place place;
    place.pid = getpid();
    struct stat ns;
    if (stat("/proc/thread-self/ns/net", &ns) == 0) {
      place.known = true;
      place.dev = ns.st_dev;
      place.ino = ns.st_ino;
    }
    return place;
  }

  bool operator==(const Place& other) const {
    return known == other.known && dev == other.dev && ino == other.ino &&
           pid == other.pid;
  }
};

int SendAll(int fd, const void* data, size_t length) {
  for (;;) {
    const ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(length)) return 0;
    if (sent < 0 && errno == EINTR) continue;
    return sent < 0 ? errno : EPIPE;
  }
}

class Link {
 public:
  ~Link() { Close(/*goodbye=*/true); }

  int Ask(const neigh::NeighRequest& request, neigh::NeighAnswer* answer) {
    return AskBytes(&request, sizeof(request), answer, nullptr);
  }

  int AskBytes(const void* request, size_t size, neigh::NeighAnswer* answer,
               int* pFd) {
    const Place here = Place::Here();
    if (!(here == place_)) {
      // Another namespace, or a child of fork() holding its parent's
      // socket: that helper is not this thread's.  Left without a goodbye
      // only when it is the parent's, which still holds it.
      Close(/*goodbye=*/here.pid == place_.pid);
      place_ = here;
      last_start_.reset();
    }
    int error = 0;
    if (fd_ < 0 && (error = Start()) != 0) return error;
    error = Exchange(request, size, answer, pFd);
    if (error == 0) return 0;
    // The helper ended since the last request (killed, say): one new start
    // and one more try, unless the last start was a moment ago.
    Close(/*goodbye=*/false);
    if ((error = Start()) != 0) return error;
    error = Exchange(request, size, answer, pFd);
    if (error != 0) Close(/*goodbye=*/false);
    return error;
  }

 private:
  int Start() {
    const Clock::time_point now = Clock::now();
    if (last_start_ && now - *last_start_ < kRestartGap) {
      return last_error_ != 0 ? last_error_ : EPIPE;
    }
    last_start_ = now;
    last_error_ = StartHelper(HelperPath(), &pid_, &fd_);
    return last_error_;
  }

  int Exchange(const void* request, size_t size, neigh::NeighAnswer* answer,
               int* pFd) {
    if (pFd != nullptr) *pFd = -1;
    if (int error = SendAll(fd_, request, size)) return error;
    for (;;) {
      iovec iov{answer, sizeof(*answer)};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
      msg.msg_control = control;
      msg.msg_controllen = sizeof(control);
      const ssize_t got = recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
      if (got < 0 && errno == EINTR) continue;
      // A descriptor nobody asked for is not kept.
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr;
           c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
            c->cmsg_len == CMSG_LEN(sizeof(int))) {
          int fd;
          std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
          if (pFd != nullptr && *pFd < 0) {
            *pFd = fd;
          } else {
            close(fd);
          }
        }
      }
      if (got == static_cast<ssize_t>(sizeof(*answer))) return 0;
      if (pFd != nullptr && *pFd >= 0) {
        close(*pFd);
        *pFd = -1;
      }
      return got < 0 ? errno : EPIPE;
    }
  }

  void Close(bool goodbye) {
    if (fd_ >= 0) {
      if (goodbye && place_.pid == getpid()) {
        neigh::NeighRequest bye{};
        bye.type = neigh::kGoodbye;
        SendAll(fd_, &bye, sizeof(bye));
      }
      close(fd_);
    }
    // The helper ends by itself once its socket is gone; a child that has
    // ended is reaped here, one still ending by its parent's successor.
    if (pid_ > 0 && place_.pid == getpid()) waitpid(pid_, nullptr, WNOHANG);
    fd_ = -1;
    pid_ = -1;
  }

  Place place_;
  int fd_ = -1;
  pid_t pid_ = -1;
  std::optional<Clock::time_point> last_start_;
  int last_error_ = 0;
};

// Whether the thread's link is gone: requests from exit handlers that run
// after the thread's objects were destroyed get another link.
thread_local bool t_link_gone = false;

struct ThreadLink {
  Link link;
  ~ThreadLink() { t_link_gone = true; }
};

}  // namespace

std::string HelperPath() {
  char exe[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (length <= 0 || length >= static_cast<ssize_t>(sizeof(exe)) - 1) {
    return std::string();
  }
  std::string path(exe, static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  path.resize(slash + 1);
  path += neigh::kHelperName;
  return path;
}

int StartHelper(const std::string& path, pid_t* pid, int* fd) {
  if (path.empty()) return ENOENT;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    return errno;
  }
  // The child's end must not already sit on the fixed descriptor: dup2 onto
  // itself would leave it close-on-exec.
  if (ends[1] == neigh::kHelperFd) {
    const int moved = fcntl(ends[1], F_DUPFD_CLOEXEC, neigh::kHelperFd + 1);
    close(ends[1]);
    if (moved < 0) {
      const int error = errno;
      close(ends[0]);
      return error;
    }
    ends[1] = moved;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], neigh::kHelperFd);
  char name[sizeof(neigh::kHelperName)];
  std::copy(std::begin(neigh::kHelperName), std::end(neigh::kHelperName), name);
  char* const argv[] = {name, nullptr};
  char* const envp[] = {nullptr};
  const int error =
      posix_spawn(pid, path.c_str(), &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  if (error != 0) {
    close(ends[0]);
    return error;
  }
  *fd = ends[0];
  return 0;
}

namespace {

// The calling thread's link, shared by both kinds of request.
Link& CurrentLink() {
  if (t_link_gone) {
    // The exit steps may run from an exit handler, after the thread's link
    // said goodbye: they share one link that is never closed, whose helper
    // takes back what it made when the process is gone.
    static Link* const late = new Link;
    return *late;
  }
  thread_local ThreadLink thread_link;
  return thread_link.link;
}

}  // namespace

int Ask(const neigh::NeighRequest& request, neigh::NeighAnswer* answer) {
  return CurrentLink().Ask(request, answer);
}

int AskIpv6(const neigh::Ipv6Request& request, neigh::NeighAnswer* answer,
            int* pFd) {
  return CurrentLink().AskBytes(&request, sizeof(request), answer, pFd);
}

}  // namespace neigh_client
