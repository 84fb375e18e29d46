// The entry point of the Linux program: starts Qt and runs the application
// object's InitInstance once; the program ends after it.

#include <sys/auxv.h>

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <cstdio>
#include <cstdlib>
#include <string>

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
