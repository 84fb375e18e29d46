// Change notifications on Linux: the rtnetlink notification socket, read on
// the user-interface thread when Qt's event loop sees it readable.
#include <arpa/inet.h>

#include <QSocketNotifier>
#include <memory>

#include "engine/engine.h"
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

// The MAC text becomes octets by the engine's own rule, the one by which the
// guard makes the entries, so that the filter waits for exactly the entry the
// guard keeps.  The saved texts were validated before the guard started; a
// MAC text that somehow is not valid leaves zeros, which match no real
// entry, so every notification about that address asks for a check.
void FollowBinding(Watch& watch, const char* pszIp, const char* pszMac) {
  const uint32_t address = inet_addr(pszIp);
  uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
  ParseMacText(pszMac, mac);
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
