// Qt asks for the user's runtime folder; where XDG_RUNTIME_DIR is unset it
// makes /tmp/runtime-<user> and leaves it there for good.  The window tests
// use a private one in the build tree instead.
#pragma once

#include <sys/stat.h>

#include <cstdlib>

inline void UseTestRuntimeDir() {
  if (std::getenv("XDG_RUNTIME_DIR") != nullptr) return;
  mkdir(MOVELINTH_TEST_RUNTIME_DIR, 0700);
  setenv("XDG_RUNTIME_DIR", MOVELINTH_TEST_RUNTIME_DIR, 1);
}
