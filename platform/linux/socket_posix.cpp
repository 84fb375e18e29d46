// The toolkit's socket over POSIX sockets.  There is no sockets layer to
// start on this system, so AfxSocketInit (in afxwin_qt.cpp) always succeeds.

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/afxwin.h"

namespace {

// A dotted IPv4 text, else a host name looked up for an IPv4 address.
bool ResolveIPv4(LPCSTR lpszHost, in_addr* pAddr) {
  if (lpszHost == nullptr) {
    pAddr->s_addr = htonl(INADDR_BROADCAST);
    return true;
  }
  const in_addr_t a = inet_addr(lpszHost);
  if (a != INADDR_NONE) {
    pAddr->s_addr = a;
    return true;
  }
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  // A host name may wait here for the resolver, and SendTo waits with it. The AF_INET hint is what
  // makes the sockaddr_in cast below valid.
  if (getaddrinfo(lpszHost, nullptr, &hints, &list) != 0 || list == nullptr) {
    return false;
  }
  *pAddr = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
  freeaddrinfo(list);
  return true;
}

}  // namespace

CSocket::CSocket() : m_hSocket(-1) {}

CSocket::~CSocket() { Close(); }

BOOL CSocket::Create(UINT nSocketPort, int nSocketType, long,
                     LPCSTR lpszSocketAddress) {
  // One socket per object: a second Create fails until Close has put back -1.
  if (m_hSocket != -1) return FALSE;
  const int fd = socket(AF_INET, nSocketType | SOCK_CLOEXEC, 0);
  if (fd < 0) return FALSE;
  sockaddr_in local;
  std::memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(nSocketPort));
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  // A null or empty address binds to every interface; other text must be dotted IPv4, as names are
  // not looked up here.
  if (lpszSocketAddress != nullptr && *lpszSocketAddress != '\0') {
    const in_addr_t a = inet_addr(lpszSocketAddress);
    if (a == INADDR_NONE) {
      close(fd);
      return FALSE;
    }
    local.sin_addr.s_addr = a;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return FALSE;
  }
  // Stored only once bound, so a failed Create leaves the object closed and ready for another try.
  m_hSocket = fd;
  return TRUE;
}

int CSocket::SendTo(const void* lpBuf, int nBufLen, UINT nHostPort,
                    LPCSTR lpszHostAddress, int nFlags) {
  // A negative length would become a huge size_t in the call below.
  if (m_hSocket == -1 || nBufLen < 0) return -1;
  sockaddr_in to;
  std::memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(nHostPort));
  if (!ResolveIPv4(lpszHostAddress, &to.sin_addr)) return -1;
  // MSG_NOSIGNAL turns a broken stream connection into a -1 result instead of a SIGPIPE that could
  // end the process.
  const ssize_t n = sendto(static_cast<int>(m_hSocket), lpBuf,
                           static_cast<size_t>(nBufLen), nFlags | MSG_NOSIGNAL,
                           reinterpret_cast<sockaddr*>(&to), sizeof to);
  return n < 0 ? -1 : static_cast<int>(n);
}

void CSocket::Close() {
  // The reset to -1 lets the destructor follow an explicit Close without closing a descriptor
  // number the system has since reused.
  if (m_hSocket != -1) {
    close(static_cast<int>(m_hSocket));
    m_hSocket = -1;
  }
}
