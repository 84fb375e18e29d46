// Change notifications on Linux: the rtnetlink notification socket, read on
// the user-interface thread when Qt's event loop sees it readable.
#include <arpa/inet.h>

#include <QSocketNotifier>
#include <cstdio>
#include <memory>

#include "platform/linux/netlink/netwatch.h"
#include "platform/netnotify.h"

namespace {

struct Watch {
  rtnl::ChangeSocket socket;
  rtnl::ChangeFilter filter;
  std::unique_ptr<QSocketNotifier> notifier;
  CWnd* pWnd = nullptr;
  UINT nMessage = 0;
};

std::unique_ptr<Watch> g_watch;

// The saved texts were validated before the guard started; a text that
// somehow is not an address leaves zeros, which match no real entry, so
// every notification about that address asks for a check.
void FollowBinding(Watch& watch, const char* pszIp, const char* pszMac) {
  const uint32_t address = inet_addr(pszIp);
  uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
  unsigned int octets[6];
  if (std::sscanf(pszMac, "%2x-%2x-%2x-%2x-%2x-%2x", &octets[0], &octets[1],
                  &octets[2], &octets[3], &octets[4], &octets[5]) == 6) {
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(octets[i]);
  }
  watch.filter.SetGateway(address, mac);
  // Without the kernel's filter every neighbour change wakes the program,
  // and the ChangeFilter still drops the unrelated ones.
  watch.socket.PassNeighbourOnly(address);
}

void OnReadable() {
  Watch* watch = g_watch.get();
  if (watch == nullptr) return;
  if (watch->socket.Drain(&watch->filter)) {
    watch->pWnd->SendMessage(watch->nMessage, 0, 0);
  }
}

}  // namespace

int StartNetChangeNotify(CWnd* pWnd, UINT nMessage, const char* pszIp,
                         const char* pszMac) {
  if (g_watch) {
    g_watch->pWnd = pWnd;
    g_watch->nMessage = nMessage;
    FollowBinding(*g_watch, pszIp, pszMac);
    return 1;
  }
  auto watch = std::make_unique<Watch>();
  if (watch->socket.Open() != 0) return 0;
  watch->pWnd = pWnd;
  watch->nMessage = nMessage;
  FollowBinding(*watch, pszIp, pszMac);
  watch->notifier = std::make_unique<QSocketNotifier>(
      static_cast<qintptr>(watch->socket.fd()), QSocketNotifier::Read);
  QObject::connect(watch->notifier.get(), &QSocketNotifier::activated,
                   &OnReadable);
  g_watch = std::move(watch);
  return 1;
}

void StopNetChangeNotify() {
  if (!g_watch) return;
  g_watch->notifier->setEnabled(false);
  g_watch.reset();
}
