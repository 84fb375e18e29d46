// The program's folder under /run.  /run belongs to root and nobody else may
// write it, so nobody but root can make, replace or fill this folder first.
// It holds the single-instance marker (platform/linux/process_posix.cpp) and,
// for an instance that runs as root, the folder of its show-request channel
// (platform/qt/show_request_qt.cpp).  The Debian package makes it at boot.
#pragma once

constexpr char kRuntimeFolder[] = "/run/Movelinth";
