// The process token's questions on Windows, shared by the rights of the
// window program (rights_win.cpp) and the service: an object of their own,
// so that the service links no COM, Task Scheduler or shell with them.
#pragma once

#include "platform/winapi.h"

// A handle closed when it goes out of scope.
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE h) : m_h(h) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() {
    if (m_h != nullptr && m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
  }
  HANDLE* Out() { return &m_h; }
  HANDLE Get() const { return m_h; }

 private:
  HANDLE m_h = nullptr;
};

// The kind of token this process runs with: TokenElevationTypeDefault when
// the system knows no split tokens (UAC off, a standard user, or a system
// older than Vista, where the query itself fails).
TOKEN_ELEVATION_TYPE ElevationType(HANDLE hToken);

// Whether this thread's token holds the Administrators group enabled.
bool HoldsAdministrators();
