// The window's line to the system service on Linux: one SOCK_SEQPACKET
// connection to the service's Unix socket per request, one datagram each
// way.  The service learns who asks from the socket (SO_PEERCRED); nothing
// in the message says it.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/guard_link.h"

namespace {

const char kDefaultAddress[] = "/run/movelinth/guard.sock";

// The socket path, or the default; a test's path is copied, so that the
// caller's text need not outlive the call.
char g_szAddress[sizeof(sockaddr_un::sun_path)] = "";

// How long an answer may take.  A healthy service answers at once; Search
// sends the probe and waits for the gateway's answer before it replies.
const int kAnswerMs = 2000;
const int kSearchAnswerMs = 5000;

long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for the socket to become readable within the deadline; 0, or the
// error of the wait.
int WaitReadable(int fd, long long deadline) {
  for (;;) {
    const long long left = deadline - NowMs();
    if (left <= 0) return ETIMEDOUT;
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n > 0) return 0;
    if (n < 0 && errno != EINTR) return errno;
  }
}

int Call(int fd, const GuardRequest& request, GuardAnswer* pAnswer) {
  const char* pszPath = g_szAddress[0] != '\0' ? g_szAddress : kDefaultAddress;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", pszPath);
  // The deadline covers the whole call: a service that accepts and then
  // says nothing holds the window no longer than one that never accepts.
  const int nWait = request.type == kGuardSearch ? kSearchAnswerMs : kAnswerMs;
  const long long deadline = NowMs() + nWait;
  // A service whose queue of connections is full makes connect and send
  // wait: no longer than the answer may take.
  const timeval sendWait{nWait / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendWait, sizeof sendWait);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EAGAIN || errno == EINPROGRESS) return ETIMEDOUT;
    // No socket, or nobody listening on it: no service.  Any other failure
    // (the folder closed to this user) is no service for this window either.
    return errno == ENOENT ? ENOENT : ECONNREFUSED;
  }
  if (send(fd, &request, sizeof request, MSG_NOSIGNAL) !=
      static_cast<ssize_t>(sizeof request)) {
    return errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : ECONNREFUSED;
  }
  const int error = WaitReadable(fd, deadline);
  if (error != 0) return error;
  // One byte more than an answer, so that a longer datagram shows as one.
  alignas(8) unsigned char buffer[sizeof(GuardAnswer) + 1];
  const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (got == 0) return ECONNREFUSED;  // ended without an answer
  if (got < 0) return errno == EAGAIN ? ETIMEDOUT : ECONNREFUSED;
  if (static_cast<size_t>(got) != sizeof(GuardAnswer)) return EPROTO;
  GuardAnswer answer;
  std::memcpy(&answer, buffer, sizeof answer);
  // An answer to another question is no answer.
  if (answer.magic != kGuardMagic ||
      (answer.type != request.type && answer.type != 0)) {
    return EPROTO;
  }
  *pAnswer = answer;
  return 0;
}

}  // namespace

void SetGuardLinkAddress(const char* pszAddress) {
  std::snprintf(g_szAddress, sizeof g_szAddress, "%s",
                pszAddress != nullptr ? pszAddress : "");
}

int CallGuardService(const GuardRequest& request, GuardAnswer* pAnswer) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return ECONNREFUSED;
  const int error = Call(fd, request, pAnswer);
  close(fd);
  return error;
}
