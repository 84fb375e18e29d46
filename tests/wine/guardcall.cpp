// The Wine tests' client of the service "Movelinth": one request over the
// window program's own line (platform/win/guard_link_win.cpp), its answer
// printed on one line:
//
//   guardcall state | save IP MAC | language N | exit CODE
//   guardcall raw SIZE   a state request cut or padded to SIZE bytes,
//                        written on a pipe of its own (the service must
//                        refuse every size but the message's)
//
//   answer type=T error=E flags=F ip=IP mac=MAC language=L
//   (E: 0 or the errno name, EACCES, EMSGSIZE...)
//   call error=E          (the line itself failed: ENOENT, ETIMEDOUT...)
//
// Exit status 0 when an answer came, 1 otherwise.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "engine/guard_channel.h"
#include "platform/guard_link.h"
#include "platform/win/guard_pipe_win.h"

namespace {

// The errors the tests look for, by name: their numbers differ between the
// C libraries.
const char* ErrorName(int error) {
  static char szOther[16];
  switch (error) {
    case 0:
      return "0";
    case EPERM:
      return "EPERM";
    case EACCES:
      return "EACCES";
    case EINVAL:
      return "EINVAL";
    case EMSGSIZE:
      return "EMSGSIZE";
    case EIO:
      return "EIO";
    case ENOENT:
      return "ENOENT";
    case ETIMEDOUT:
      return "ETIMEDOUT";
    case ECONNREFUSED:
      return "ECONNREFUSED";
    case EPROTO:
      return "EPROTO";
    default:
      snprintf(szOther, sizeof szOther, "%d", error);
      return szOther;
  }
}

void Print(const GuardAnswer& a) {
  printf("answer type=%u error=%s flags=%u ip=%.15s mac=%.17s language=%u\n",
         a.type, ErrorName(a.error), a.flags, a.szIp, a.szMac, a.nLanguage);
}

int Raw(size_t cb, const GuardRequest& request) {
  unsigned char message[256] = {};
  if (cb > sizeof message) return 2;
  memcpy(message, &request, cb < sizeof request ? cb : sizeof request);
  const HANDLE hPipe = CreateFileW(
      kGuardPipeName, kGuardPipeClientAccess, 0, nullptr, OPEN_EXISTING,
      SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (hPipe == INVALID_HANDLE_VALUE) {
    printf("call error=%lu\n", GetLastError());
    return 1;
  }
  DWORD dwMode = PIPE_READMODE_MESSAGE;
  DWORD cbDone = 0;
  GuardAnswer answer;
  if (!SetNamedPipeHandleState(hPipe, &dwMode, nullptr, nullptr) ||
      !WriteFile(hPipe, message, static_cast<DWORD>(cb), &cbDone, nullptr) ||
      !ReadFile(hPipe, &answer, sizeof answer, &cbDone, nullptr) ||
      cbDone != sizeof answer) {
    printf("call error=%lu\n", GetLastError());
    CloseHandle(hPipe);
    return 1;
  }
  CloseHandle(hPipe);
  Print(answer);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  GuardRequest r;
  memset(&r, 0, sizeof r);
  r.magic = kGuardMagic;
  const char* what = argc > 1 ? argv[1] : "";
  if (strcmp(what, "state") == 0 && argc == 2) {
    r.type = kGuardState;
  } else if (strcmp(what, "save") == 0 && argc == 4) {
    r.type = kGuardSave;
    snprintf(r.szIp, sizeof r.szIp, "%s", argv[2]);
    snprintf(r.szMac, sizeof r.szMac, "%s", argv[3]);
  } else if (strcmp(what, "language") == 0 && argc == 3) {
    r.type = kGuardLanguage;
    r.nLanguage = static_cast<uint8_t>(atoi(argv[2]));
  } else if (strcmp(what, "exit") == 0 && argc == 3) {
    r.type = kGuardExit;
    snprintf(r.szCode, sizeof r.szCode, "%s", argv[2]);
  } else if (strcmp(what, "raw") == 0 && argc == 3) {
    r.type = kGuardState;
    return Raw(static_cast<size_t>(atoi(argv[2])), r);
  } else {
    fprintf(stderr,
            "usage: guardcall state | save IP MAC | language N | "
            "exit CODE | raw SIZE\n");
    return 2;
  }
  GuardAnswer answer;
  const int error = CallGuardService(r, &answer);
  if (error != 0) {
    printf("call error=%s\n", ErrorName(error));
    return 1;
  }
  Print(answer);
  return 0;
}
