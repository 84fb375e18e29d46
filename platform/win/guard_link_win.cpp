// The window's line to the system service on Windows: the message-mode
// named pipe \\.\pipe\Movelinth of MovelinthService.exe.  Each call opens
// the pipe, sends its one request, reads its one answer and closes; every
// wait is bounded, so that a service that hangs costs the window a few
// seconds and never its life.
//
// The pipe is opened for identification only: the service may read who the
// client is (its token's groups) and may not act as the client.
#include <errno.h>

#include <cstring>
#include <string>

#include "platform/guard_link.h"
#include "platform/win/guard_pipe_win.h"
#include "platform/win/text_win.h"

namespace {

std::wstring g_address;

const DWORD kAnswerMs = 2000;
// Search sends the probe and waits for the gateway's answer, a few rounds.
const DWORD kSearchMs = 15000;

// Waits for the overlapped call on hPipe to complete, at most until
// deadline; cancels it otherwise.  0, ETIMEDOUT, or EPROTO when the call
// failed (the service went away).
int Complete(HANDLE hPipe, OVERLAPPED* pOv, ULONGLONG deadline, DWORD* pcb) {
  const ULONGLONG now = GetTickCount64();
  const DWORD dwWait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
  if (WaitForSingleObject(pOv->hEvent, dwWait) != WAIT_OBJECT_0) {
    CancelIo(hPipe);
    GetOverlappedResult(hPipe, pOv, pcb, TRUE);
    return ETIMEDOUT;
  }
  if (!GetOverlappedResult(hPipe, pOv, pcb, FALSE)) {
    return GetLastError() == ERROR_MORE_DATA ? EPROTO : ECONNREFUSED;
  }
  return 0;
}

// Opens the pipe, waiting while the service serves another window.
int Open(const wchar_t* pszName, ULONGLONG deadline, HANDLE* phPipe) {
  for (;;) {
    const HANDLE hPipe = CreateFileW(
        pszName, kGuardPipeClientAccess, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
        nullptr);
    if (hPipe != INVALID_HANDLE_VALUE) {
      *phPipe = hPipe;
      return 0;
    }
    const DWORD dwError = GetLastError();
    if (dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND) {
      return ENOENT;
    }
    if (dwError != ERROR_PIPE_BUSY) return ECONNREFUSED;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return ETIMEDOUT;
    // The instance frees when the window before this one is answered.
    if (!WaitNamedPipeW(pszName, static_cast<DWORD>(deadline - now)) &&
        GetLastError() == ERROR_SEM_TIMEOUT) {
      return ETIMEDOUT;
    }
  }
}

}  // namespace

void SetGuardLinkAddress(const char* pszAddress) {
  g_address = pszAddress != nullptr ? WideFromUtf8(pszAddress) : L"";
}

int CallGuardService(const GuardRequest& request, GuardAnswer* pAnswer) {
  const wchar_t* pszName =
      g_address.empty() ? kGuardPipeName : g_address.c_str();
  const ULONGLONG deadline =
      GetTickCount64() + (request.type == kGuardSearch ? kSearchMs : kAnswerMs);
  HANDLE hPipe = INVALID_HANDLE_VALUE;
  int error = Open(pszName, deadline, &hPipe);
  if (error != 0) return error;
  DWORD dwMode = PIPE_READMODE_MESSAGE;
  OVERLAPPED ov;
  std::memset(&ov, 0, sizeof ov);
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ov.hEvent == nullptr ||
      !SetNamedPipeHandleState(hPipe, &dwMode, nullptr, nullptr)) {
    error = EPROTO;
  }
  DWORD cb = 0;
  if (error == 0) {
    if (!WriteFile(hPipe, &request, sizeof request, nullptr, &ov) &&
        GetLastError() != ERROR_IO_PENDING) {
      error = ECONNREFUSED;
    } else {
      error = Complete(hPipe, &ov, deadline, &cb);
    }
  }
  // One byte more than an answer, so that a longer message is refused.
  unsigned char buffer[kGuardMessageSize + 1];
  if (error == 0) {
    ResetEvent(ov.hEvent);
    if (!ReadFile(hPipe, buffer, sizeof buffer, nullptr, &ov) &&
        GetLastError() != ERROR_IO_PENDING &&
        GetLastError() != ERROR_MORE_DATA) {
      error = ECONNREFUSED;
    } else {
      error = Complete(hPipe, &ov, deadline, &cb);
    }
  }
  if (ov.hEvent != nullptr) CloseHandle(ov.hEvent);
  CloseHandle(hPipe);
  if (error != 0) return error;
  GuardAnswer answer;
  if (cb != sizeof answer) return EPROTO;
  std::memcpy(&answer, buffer, sizeof answer);
  if (answer.magic != kGuardMagic) return EPROTO;
  *pAnswer = answer;
  return 0;
}
