// The entry point of the Linux program: starts Qt and runs the application
// object's InitInstance once; the program ends after it.

#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/afxwin.h"
#include "platform/qt/session_end_qt.h"

// Xlib after Qt: its macros (None, Bool, Status...) clash with Qt's names.
// clang-format off
#include <X11/Xlib.h>
// clang-format on

namespace {

std::string AppName() {
  CWinApp* pApp = AfxGetApp();
  return pApp != nullptr && pApp->m_pszAppName != nullptr ? pApp->m_pszAppName
                                                          : "Movelinth";
}

bool CanOpenX(const char* pszDisplay, std::string* pWhy) {
  Display* dpy = XOpenDisplay(pszDisplay);
  if (dpy == nullptr) {
    *pWhy = std::string("cannot open the X display \"") +
            (pszDisplay ? pszDisplay : "") + "\"";
    return false;
  }
  XCloseDisplay(dpy);
  return true;
}

// Qt ends the process with an abort when its platform cannot start, so the
// usual cases are checked beforehand.
bool DisplayAvailable(std::string* pWhy) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool bDisplay = display != nullptr && *display != '\0';
  if (platform != nullptr && *platform != '\0') {
    const std::string p = platform;
    if (p.rfind("xcb", 0) != 0) return true;  // the platform chosen knows
    if (!bDisplay) {
      *pWhy = "no X display (DISPLAY is not set)";
      return false;
    }
    return CanOpenX(display, pWhy);
  }
  if (bDisplay) return CanOpenX(display, pWhy);
  if (wayland != nullptr && *wayland != '\0') {
    const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                           QStringLiteral("/platforms/libqwayland-generic.so");
    if (QFileInfo::exists(plugin)) return true;
  }
  *pWhy = "no display (DISPLAY is not set)";
  return false;
}

// Which capability sets of this process hold anything: "" when none.  The
// ambient set is always part of the permitted one; it is named on its own
// since that is where a capability from pam_cap or a service unit shows.
std::string HeldCapabilitySets() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return "unreadable";
  bool effective = false;
  bool permitted = false;
  for (const auto& d : data) {
    effective = effective || d.effective != 0;
    permitted = permitted || d.permitted != 0;
  }
  bool ambient = false;
  for (int cap = 0;; ++cap) {
    const int set = prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, cap, 0, 0);
    if (set < 0) break;  // past the last capability the kernel knows
    ambient = ambient || set == 1;
  }
  std::string sets;
  for (const auto& [held, name] :
       {std::pair{effective, "effective"}, std::pair{permitted, "permitted"},
        std::pair{ambient, "ambient"}}) {
    if (!held) continue;
    if (!sets.empty()) sets += ", ";
    sets += name;
  }
  return sets;
}

}  // namespace

int main(int argc, char** argv) {
  // A privilege from the executable's file (a capability, setuid, setgid)
  // would be handed to everything the toolkit loads on the user's say:
  // plugins from QT_PLUGIN_PATH or the command line, themes, input methods.
  // The program never runs so; the privilege belongs on the helper.
  if (getauxval(AT_SECURE) != 0) {
    std::fprintf(stderr,
                 "%s: refusing to run with a privilege from its file "
                 "(capability, setuid or setgid); the capability "
                 "cap_net_admin+ep belongs on the helper movelinth-neigh "
                 "beside it, and this program needs none\n",
                 AppName().c_str());
    return 1;
  }
  // The same holds for a capability handed down at start (an ambient one
  // from pam_cap, a service unit or a parent): whoever starts the program,
  // root excepted, starts it without any.  Root's start keeps root's rights
  // as any program of root's does.
  if (getuid() != 0 || geteuid() != 0) {
    const std::string held = HeldCapabilitySets();
    if (!held.empty()) {
      std::fprintf(stderr,
                   "%s: refusing to run with a capability (held in: %s); the "
                   "capability cap_net_admin belongs on the helper "
                   "movelinth-neigh beside it, and this program needs none\n",
                   AppName().c_str(), held.c_str());
      return 1;
    }
  }
  std::string why;
  if (!DisplayAvailable(&why)) {
    std::fprintf(stderr, "%s: %s\n", AppName().c_str(), why.c_str());
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  CWinApp* pApp = AfxGetApp();
  if (pApp == nullptr) {
    std::fprintf(stderr, "%s: no application object\n", AppName().c_str());
    return 1;
  }
  // Logout, shutdown, Ctrl+C or a lost display must still empty the
  // neighbour tables.
  qtk::WatchSystemEndings();
  pApp->InitInstance();
  return 0;
}
