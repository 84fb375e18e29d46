// MovelinthService.exe: the guard of the machine as the Windows service
// "Movelinth".  The service control manager starts it at boot as
// LocalSystem, before anyone logs on; it links no window toolkit, guards the
// binding of cfg.ini in its own folder (the install folder, which only
// administrators may change) for every session at once, and answers the
// window programs of every session through the named pipe
// \\.\pipe\Movelinth (platform/win/guard_pipe_win.h).
//
//   MovelinthService.exe              run by the service control manager
//   MovelinthService.exe --install    register (or update) and start it
//   MovelinthService.exe --stop       stop it and wait until it has ended
//   MovelinthService.exe --uninstall  stop it, wait, and remove it
//
// The installer calls the last three, elevated: --stop before it replaces
// the files of an installation, --install after.
//
// Who may ask what is decided by CGuardService from the client's identity:
// the pipe client's token (impersonated at identification level, then
// checked for the Administrators group, which a token filtered by UAC holds
// only as deny-only), never the message.  The binding is locked to
// administrators by LockBinding=1 in [Settings] of cfg.ini or by the policy
// value HKLM\Software\Policies\Movelinth, LockBinding (DWORD 1), read at
// each request so that a policy change needs no restart.
//
// STOP, SHUTDOWN and PRESHUTDOWN end the guard after deleting its own static
// entries, and only those; PARAMCHANGE reads cfg.ini again.  An accepted
// Exit of a window ends the service the same way, with the service stopped
// and not failed, so that the failure actions (a restart) do not undo it: it
// stays stopped until the next boot, or until an administrator starts it.
// A crash is no stop: the service control manager restarts the service, and
// the new run first removes what the killed one left (the state file
// applied.ini beside cfg.ini).

#include "platform/winapi.h"
// netioapi.h declares its part only after ws2ipdef.h, and iphlpapi.h
// includes it from Vista on.
// clang-format off
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/guard_channel.h"
#include "platform/record.h"
#include "platform/win/guard_pipe_win.h"
#include "platform/win/record_win.h"
#include "platform/win/system_dll_win.h"
#include "platform/win/text_win.h"
#include "service/guard_service.h"

namespace {

wchar_t kServiceName[] = L"Movelinth";
const wchar_t kDisplayName[] = L"Movelinth";
wchar_t kDescription[] =
    L"Keeps a static neighbour entry of the gateway's address and MAC on "
    L"every active adapter, from boot and for every session.";
const wchar_t kPolicyKey[] = L"Software\\Policies\\Movelinth";
// Its records carry an event source of their own, beside the window
// program's "Movelinth", so that the Event Viewer tells the two apart.
const wchar_t kEventSource[] = L"MovelinthService";

const char kEndedByShutdown[] = "the system is shutting down";

// The tick, as the window program's timer: the safety net for a
// notification that never comes (Windows notifies no neighbour changes).
const ULONGLONG kTickMs = 1000;
// How long a connected client may take to send its request, and to read
// the answer and close, before the service drops it.
const ULONGLONG kClientMs = 2000;
// What the service control manager is told to wait at a stop; the clean-up
// takes far less.
const DWORD kStopHintMs = 10000;

// --- the service's status ---------------------------------------------------

SERVICE_STATUS_HANDLE g_hStatus = nullptr;
SERVICE_STATUS g_status;
CRITICAL_SECTION g_statusLock;
// Set by the control handler; the loop waits on them.
HANDLE g_hStop = nullptr;
HANDLE g_hReload = nullptr;
HANDLE g_hChange = nullptr;
volatile LONG g_bShutdown = 0;

void Report(DWORD dwState, DWORD dwWaitHint = 0) {
  EnterCriticalSection(&g_statusLock);
  g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_status.dwCurrentState = dwState;
  g_status.dwControlsAccepted =
      dwState == SERVICE_RUNNING
          ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN |
                SERVICE_ACCEPT_PRESHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE
          : 0;
  g_status.dwWin32ExitCode = NO_ERROR;
  g_status.dwWaitHint = dwWaitHint;
  g_status.dwCheckPoint =
      dwState == SERVICE_RUNNING || dwState == SERVICE_STOPPED
          ? 0
          : g_status.dwCheckPoint + 1;
  SetServiceStatus(g_hStatus, &g_status);
  LeaveCriticalSection(&g_statusLock);
}

DWORD WINAPI OnControl(DWORD dwControl, DWORD, LPVOID, LPVOID) {
  switch (dwControl) {
    case SERVICE_CONTROL_PRESHUTDOWN:
    case SERVICE_CONTROL_SHUTDOWN:
      InterlockedExchange(&g_bShutdown, 1);
      [[fallthrough]];
    case SERVICE_CONTROL_STOP:
      Report(SERVICE_STOP_PENDING, kStopHintMs);
      SetEvent(g_hStop);
      return NO_ERROR;
    case SERVICE_CONTROL_PARAMCHANGE:
      SetEvent(g_hReload);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// --- what the guard needs of the system
// ---------------------------------------

// The change notifications only wake the loop, which checks on its thread.
VOID WINAPI OnInterfaceChange(PVOID, PMIB_IPINTERFACE_ROW,
                              MIB_NOTIFICATION_TYPE) {
  SetEvent(g_hChange);
}
VOID WINAPI OnAddressChange(PVOID, PMIB_UNICASTIPADDRESS_ROW,
                            MIB_NOTIFICATION_TYPE) {
  SetEvent(g_hChange);
}

// Search's probe, as the window program sends it: one datagram to port 53
// of the probe address, then the time for the gateway's answer.
void SendProbe(const char* pszHost) {
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s != INVALID_SOCKET) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(53);
    to.sin_addr.s_addr = inet_addr(pszHost);
    const char payload[4] = {'a', 'b', 'c', '\0'};
    sendto(s, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&to),
           sizeof to);
    closesocket(s);
  }
  Sleep(200);
}

// The policy as Group Policy writes it: in the 64-bit view of the registry
// on a 64-bit Windows, whatever this executable's width.
int PolicyLocksBinding() {
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0,
                    KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                    &hKey) != ERROR_SUCCESS) {
    return 0;
  }
  DWORD dwType = 0;
  DWORD dwValue = 0;
  DWORD cb = sizeof dwValue;
  const LONG rc = RegQueryValueExW(hKey, L"LockBinding", nullptr, &dwType,
                                   reinterpret_cast<BYTE*>(&dwValue), &cb);
  RegCloseKey(hKey);
  return rc == ERROR_SUCCESS && dwType == REG_DWORD && cb == sizeof dwValue &&
                 dwValue == 1
             ? 1
             : 0;
}

// Whether the client of the pipe is an administrator now: its token, seen
// through the impersonation of the client, holds the Administrators group
// enabled.  The client opens the pipe for identification only, which is
// enough to read its groups and never lets the service act as the user.
int PipeClientIsAdmin(HANDLE hPipe) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD cbSid = sizeof sid;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &cbSid)) {
    return 0;
  }
  if (!ImpersonateNamedPipeClient(hPipe)) return 0;
  HANDLE hToken = nullptr;
  BOOL bMember = FALSE;
  if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &hToken)) {
    if (!CheckTokenMembership(hToken, sid, &bMember)) bMember = FALSE;
    CloseHandle(hToken);
  }
  // Going on as the client would be worse than ending.
  if (!RevertToSelf()) ExitProcess(1);
  return bMember ? 1 : 0;
}

// --- the pipe
// ------------------------------------------------------------------

// One instance of the pipe, serving one client at a time through
// overlapped calls that the loop drives: connect, read the one request,
// answer, wait for the client to close (so that the answer is read before
// the instance is disconnected), and listen again.  A client that keeps
// others waiting is dropped after kClientMs.
class CPipeServer {
 public:
  CPipeServer() : m_hPipe(INVALID_HANDLE_VALUE), m_state(kClosed) {
    std::memset(&m_ov, 0, sizeof m_ov);
    m_ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }

  // Creates the pipe; false when it cannot be had (its name taken by a pipe
  // someone else made first: the service then guards without a channel).
  bool Open() {
    PSECURITY_DESCRIPTOR pSd = nullptr;
    if (m_ov.hEvent == nullptr ||
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(
            kGuardPipeSddl, SDDL_REVISION_1, &pSd, nullptr)) {
      return false;
    }
    SECURITY_ATTRIBUTES sa = {sizeof sa, pSd, FALSE};
    m_hPipe = CreateNamedPipeW(kGuardPipeName,
                               PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED |
                                   FILE_FLAG_FIRST_PIPE_INSTANCE,
                               PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE |
                                   PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                               1, 4 * kGuardMessageSize, 4 * kGuardMessageSize,
                               0, &sa);
    LocalFree(pSd);
    if (m_hPipe == INVALID_HANDLE_VALUE) return false;
    Listen();
    return true;
  }

  HANDLE Event() const { return m_ov.hEvent; }

  // Milliseconds until the client in hand must be dropped; INFINITE when
  // none is.
  DWORD MsToDeadline() const {
    if (m_state != kReading && m_state != kDraining) return INFINITE;
    const ULONGLONG now = GetTickCount64();
    return now >= m_deadline ? 0 : static_cast<DWORD>(m_deadline - now);
  }

  // After the event was signalled or the deadline passed.
  void Step(CGuardService* pCore) {
    if (m_state == kClosed) return;
    const bool bDone = WaitForSingleObject(m_ov.hEvent, 0) == WAIT_OBJECT_0;
    if (!bDone) {
      if (MsToDeadline() == 0) Drop();
      return;
    }
    m_bPending = false;
    DWORD cb = 0;
    const BOOL bOk = GetOverlappedResult(m_hPipe, &m_ov, &cb, FALSE);
    const DWORD dwError = bOk ? NO_ERROR : GetLastError();
    switch (m_state) {
      case kListening:
        if (bOk || dwError == ERROR_PIPE_CONNECTED) {
          Read(&m_request, sizeof m_request, kReading);
        } else {
          Drop();
        }
        break;
      case kReading:
        if (bOk || dwError == ERROR_MORE_DATA) {
          // A message longer than the buffer is refused for its size.
          Answer(pCore, bOk ? cb : sizeof m_request);
        } else {
          Drop();
        }
        break;
      case kDraining:
        // The client closed, or said more than its one request.
        Drop();
        break;
      case kClosed:
        break;
    }
  }

 private:
  enum State { kClosed, kListening, kReading, kDraining };

  // Each overlapped call that returns is either pending (m_bPending: it
  // completes later, setting the event) or done; a call that failed at
  // once leaves no completion to wait for, and its OVERLAPPED must not be
  // waited on.
  void Listen() {
    ResetEvent(m_ov.hEvent);
    m_state = kListening;
    for (int nTry = 0; nTry < 2; ++nTry) {
      if (ConnectNamedPipe(m_hPipe, &m_ov)) {
        SetEvent(m_ov.hEvent);
        return;
      }
      const DWORD dwError = GetLastError();
      if (dwError == ERROR_IO_PENDING) {
        m_bPending = true;
        return;
      }
      if (dwError == ERROR_PIPE_CONNECTED) {
        // Connected between create and connect: no call is pending.
        Read(&m_request, sizeof m_request, kReading);
        return;
      }
      // A client that came and went already; the next connect waits.
      DisconnectNamedPipe(m_hPipe);
    }
    // The pipe refuses to listen: it stays closed, and the service guards
    // without its channel.
    m_state = kClosed;
  }

  void Read(void* pBuffer, DWORD cb, State next) {
    ResetEvent(m_ov.hEvent);
    m_state = next;
    m_deadline = GetTickCount64() + kClientMs;
    if (ReadFile(m_hPipe, pBuffer, cb, nullptr, &m_ov)) {
      SetEvent(m_ov.hEvent);
      return;
    }
    const DWORD dwError = GetLastError();
    if (dwError == ERROR_IO_PENDING) {
      m_bPending = true;
    } else if (dwError == ERROR_MORE_DATA) {
      SetEvent(m_ov.hEvent);
    } else {
      // The client is gone already (it closed before its read began).
      Drop();
    }
  }

  void Answer(CGuardService* pCore, DWORD cbGot) {
    GuardRequest request;
    const int error = ParseGuardRequest(&m_request, cbGot, &request);
    GuardAnswer answer;
    if (error != 0) {
      answer = pCore->Refuse(error);
    } else {
      pCore->SetLockedByPolicy(PolicyLocksBinding());
      answer = pCore->Handle(request, PipeClientIsAdmin(m_hPipe));
    }
    ResetEvent(m_ov.hEvent);
    DWORD cb = 0;
    // The answer fits in the pipe's buffer: the write does not wait for the
    // client, yet it is bounded all the same.
    if (!WriteFile(m_hPipe, &answer, sizeof answer, nullptr, &m_ov)) {
      if (GetLastError() != ERROR_IO_PENDING) {
        Drop();
        return;
      }
      m_bPending = true;
      if (WaitForSingleObject(m_ov.hEvent, static_cast<DWORD>(kClientMs)) !=
          WAIT_OBJECT_0) {
        Drop();
        return;
      }
      m_bPending = false;
      if (!GetOverlappedResult(m_hPipe, &m_ov, &cb, FALSE)) {
        Drop();
        return;
      }
    }
    Read(&m_spare, sizeof m_spare, kDraining);
  }

  // Ends the connection in hand, cancelling what it has pending, and
  // listens again.
  void Drop() {
    if (m_bPending) {
      CancelIo(m_hPipe);
      DWORD cb = 0;
      GetOverlappedResult(m_hPipe, &m_ov, &cb, TRUE);
      m_bPending = false;
    }
    DisconnectNamedPipe(m_hPipe);
    Listen();
  }

  HANDLE m_hPipe;
  OVERLAPPED m_ov;
  State m_state;
  bool m_bPending = false;
  ULONGLONG m_deadline = 0;
  // One byte more than a message, so that a longer one is seen as such.
  unsigned char m_request[kGuardMessageSize + 1];
  unsigned char m_spare[kGuardMessageSize];
};

// --- the service's run
// -----------------------------------------------------------

// The install folder's cfg.ini, and the state file beside it: both where
// only administrators may write.
bool FilesBesideExecutable(std::string* pConfig, std::string* pState) {
  wchar_t szPath[MAX_PATH + 1];
  const DWORD cch = GetModuleFileNameW(nullptr, szPath, MAX_PATH + 1);
  if (cch == 0 || cch > MAX_PATH) return false;
  std::wstring folder(szPath, cch);
  const size_t slash = folder.find_last_of(L'\\');
  if (slash == std::wstring::npos) return false;
  folder.resize(slash + 1);
  std::string utf8;
  if (!Utf8PathFromWide(folder, &utf8)) return false;
  *pConfig = utf8 + "cfg.ini";
  *pState = utf8 + "applied.ini";
  return true;
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  InitializeCriticalSection(&g_statusLock);
  std::memset(&g_status, 0, sizeof g_status);
  g_hStatus = RegisterServiceCtrlHandlerExW(kServiceName, &OnControl, nullptr);
  if (g_hStatus == nullptr) return;
  Report(SERVICE_START_PENDING, 5000);

  g_hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_hReload = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  g_hChange = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::string config;
  std::string state;
  if (g_hStop == nullptr || g_hReload == nullptr || g_hChange == nullptr ||
      !FilesBesideExecutable(&config, &state)) {
    Report(SERVICE_STOPPED);
    return;
  }
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SetSystemRecordSource(kEventSource);

  // The binding is guarded first; the channel and the notifications follow.
  CGuardService core(config.c_str(), state.c_str(), &SendProbe);
  core.SetLockedByPolicy(PolicyLocksBinding());
  core.Start();
  HANDLE hInterfaceChange = nullptr;
  HANDLE hAddressChange = nullptr;
  if (NotifyIpInterfaceChange(AF_INET, &OnInterfaceChange, nullptr, FALSE,
                              &hInterfaceChange) != NO_ERROR) {
    hInterfaceChange = nullptr;
  }
  if (NotifyUnicastIpAddressChange(AF_INET, &OnAddressChange, nullptr, FALSE,
                                   &hAddressChange) != NO_ERROR) {
    hAddressChange = nullptr;
  }
  // Without its channel the service still guards; the windows then find no
  // service and guard themselves, as without one.
  CPipeServer pipe;
  const bool bPipe = pipe.Open();
  Report(SERVICE_RUNNING);

  const char* pszHow = kEndedByStop;
  ULONGLONG nextTick = GetTickCount64() + kTickMs;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    DWORD wait = now >= nextTick ? 0 : static_cast<DWORD>(nextTick - now);
    if (bPipe && pipe.MsToDeadline() < wait) wait = pipe.MsToDeadline();
    const HANDLE waits[4] = {g_hStop, g_hReload, g_hChange, pipe.Event()};
    const DWORD n = bPipe ? 4 : 3;
    const DWORD r = WaitForMultipleObjects(n, waits, FALSE, wait);
    if (r == WAIT_OBJECT_0) {
      if (g_bShutdown) pszHow = kEndedByShutdown;
      break;
    }
    if (r == WAIT_OBJECT_0 + 1) {
      core.TakeConfiguration();
    } else if (r == WAIT_OBJECT_0 + 2) {
      if (core.Guard().IsGuarding()) core.Guard().Check();
    }
    if (bPipe) pipe.Step(&core);
    if (core.ExitAccepted()) {
      pszHow = kEndedByExitCode;
      Report(SERVICE_STOP_PENDING, kStopHintMs);
      break;
    }
    if (GetTickCount64() >= nextTick) {
      core.Tick();
      nextTick = GetTickCount64() + kTickMs;
    }
  }

  // Cancelling waits for a callback that is running.
  if (hInterfaceChange != nullptr) CancelMibChangeNotify2(hInterfaceChange);
  if (hAddressChange != nullptr) CancelMibChangeNotify2(hAddressChange);
  core.End(pszHow);
  DrainSystemRecords();
  DeleteFileW(WideFromUtf8(state.c_str()).c_str());
  Report(SERVICE_STOPPED);
}

// --- --install and --uninstall
// ---------------------------------------------------

int Fail(const char* pszWhat) {
  std::fprintf(stderr, "MovelinthService: %s failed (error %lu)\n", pszWhat,
               GetLastError());
  return 1;
}

// Waits, a bounded time, for the service to reach dwState.
bool WaitForState(SC_HANDLE hService, DWORD dwState, DWORD dwMs) {
  const ULONGLONG deadline = GetTickCount64() + dwMs;
  for (;;) {
    SERVICE_STATUS status;
    if (!QueryServiceStatus(hService, &status)) return false;
    if (status.dwCurrentState == dwState) return true;
    if (dwState == SERVICE_RUNNING &&
        status.dwCurrentState == SERVICE_STOPPED) {
      return false;
    }
    if (GetTickCount64() >= deadline) return false;
    Sleep(100);
  }
}

// The service's settings beyond CreateService.  Each is applied on its own:
// a system that lacks one (an older Windows, Wine) still gets the others,
// and the failures are named.
int Configure(SC_HANDLE hService) {
  int nFailed = 0;
  SERVICE_DESCRIPTIONW description = {kDescription};
  if (!ChangeServiceConfig2W(hService, SERVICE_CONFIG_DESCRIPTION,
                             &description)) {
    nFailed += Fail("the description");
  }
  // A crash restarts it: after 5 s twice, then after a minute; the count
  // starts afresh after a day without one.
  SC_ACTION actions[3] = {{SC_ACTION_RESTART, 5000},
                          {SC_ACTION_RESTART, 5000},
                          {SC_ACTION_RESTART, 60000}};
  SERVICE_FAILURE_ACTIONSW failure = {24 * 60 * 60, nullptr, nullptr, 3,
                                      actions};
  if (!ChangeServiceConfig2W(hService, SERVICE_CONFIG_FAILURE_ACTIONS,
                             &failure)) {
    nFailed += Fail("the failure actions");
  }
  // A SID of its own (NT SERVICE\Movelinth) in its token, by which an
  // administrator can grant or audit what the service alone may do.
  SERVICE_SID_INFO sid = {SERVICE_SID_TYPE_UNRESTRICTED};
  if (!ChangeServiceConfig2W(hService, SERVICE_CONFIG_SERVICE_SID_INFO, &sid)) {
    nFailed += Fail("the service SID");
  }
  // Of LocalSystem's privileges it keeps only the one every process needs:
  // changing the neighbour table asks for the Administrators group, which
  // LocalSystem holds, and no privilege; reading a pipe client's groups
  // needs only an identification token.  Every other privilege is removed
  // from its token.
  wchar_t szPrivileges[] = L"SeChangeNotifyPrivilege\0";
  SERVICE_REQUIRED_PRIVILEGES_INFOW privileges = {szPrivileges};
  if (!ChangeServiceConfig2W(hService, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO,
                             &privileges)) {
    nFailed += Fail("the required privileges");
  }
  // Told before the shutdown proper, with time to delete its entries.
  SERVICE_PRESHUTDOWN_INFO preshutdown = {kStopHintMs};
  if (!ChangeServiceConfig2W(hService, SERVICE_CONFIG_PRESHUTDOWN_INFO,
                             &preshutdown)) {
    nFailed += Fail("the pre-shutdown time");
  }
  return nFailed;
}

int Install() {
  wchar_t szPath[MAX_PATH + 1];
  const DWORD cch = GetModuleFileNameW(nullptr, szPath, MAX_PATH + 1);
  if (cch == 0 || cch > MAX_PATH) return Fail("the executable's path");
  const std::wstring command = L"\"" + std::wstring(szPath, cch) + L"\"";
  SC_HANDLE hScm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (hScm == nullptr) return Fail("opening the service control manager");
  SC_HANDLE hService = CreateServiceW(
      hScm, kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
      command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  if (hService == nullptr && GetLastError() == ERROR_SERVICE_EXISTS) {
    // An installation over an older one: the same service, this program.
    hService = OpenServiceW(hScm, kServiceName, SERVICE_ALL_ACCESS);
    if (hService != nullptr &&
        !ChangeServiceConfigW(hService, SERVICE_WIN32_OWN_PROCESS,
                              SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                              command.c_str(), nullptr, nullptr, nullptr,
                              L"LocalSystem", L"", kDisplayName)) {
      Fail("updating the service");
    }
  }
  if (hService == nullptr) {
    const int rc = Fail("creating the service");
    CloseServiceHandle(hScm);
    return rc;
  }
  Configure(hService);
  int rc = 0;
  if (!StartServiceW(hService, 0, nullptr) &&
      GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
    rc = Fail("starting the service");
  } else if (!WaitForState(hService, SERVICE_RUNNING, 30000)) {
    std::fprintf(stderr, "MovelinthService: the service did not start\n");
    rc = 1;
  }
  CloseServiceHandle(hService);
  CloseServiceHandle(hScm);
  return rc;
}

// Stops the service and waits until its process has ended; bRemove: then
// removes it.
int Stop(bool bRemove) {
  SC_HANDLE hScm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (hScm == nullptr) return Fail("opening the service control manager");
  SC_HANDLE hService = OpenServiceW(
      hScm, kServiceName,
      SERVICE_STOP | SERVICE_QUERY_STATUS | (bRemove ? DELETE : 0));
  if (hService == nullptr) {
    const DWORD dwError = GetLastError();
    CloseServiceHandle(hScm);
    // Nothing to remove is no failure.
    return dwError == ERROR_SERVICE_DOES_NOT_EXIST ? 0 : Fail("opening it");
  }
  int rc = 0;
  // Its stop deletes its entries; the files must not go before its
  // process has ended, which comes a moment after it reports the stop.
  SERVICE_STATUS_PROCESS process;
  DWORD cb = 0;
  HANDLE hProcess = nullptr;
  if (QueryServiceStatusEx(hService, SC_STATUS_PROCESS_INFO,
                           reinterpret_cast<BYTE*>(&process), sizeof process,
                           &cb) &&
      process.dwProcessId != 0) {
    hProcess = OpenProcess(SYNCHRONIZE, FALSE, process.dwProcessId);
  }
  SERVICE_STATUS status;
  if (ControlService(hService, SERVICE_CONTROL_STOP, &status) ||
      GetLastError() == ERROR_SERVICE_CANNOT_ACCEPT_CTRL) {
    if (!WaitForState(hService, SERVICE_STOPPED, 60000)) {
      std::fprintf(stderr, "MovelinthService: the service did not stop\n");
      rc = 1;
    }
  }
  if (hProcess != nullptr) {
    WaitForSingleObject(hProcess, 30000);
    CloseHandle(hProcess);
  }
  if (bRemove && !DeleteService(hService) &&
      GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
    rc = Fail("removing the service");
  }
  CloseServiceHandle(hService);
  CloseServiceHandle(hScm);
  return rc;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Before anything can load a library: none comes from the executable's
  // folder.
  RestrictLibrarySearchToSystem();
  if (argc == 2 && wcscmp(argv[1], L"--install") == 0) return Install();
  if (argc == 2 && wcscmp(argv[1], L"--stop") == 0) return Stop(false);
  if (argc == 2 && wcscmp(argv[1], L"--uninstall") == 0) return Stop(true);
  if (argc != 1) {
    std::fprintf(stderr,
                 "usage: MovelinthService.exe [--install | --stop | "
                 "--uninstall]\n");
    return 2;
  }
  SERVICE_TABLE_ENTRYW table[] = {{kServiceName, &ServiceMain},
                                  {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    if (GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
      std::fprintf(stderr,
                   "MovelinthService: runs as the service \"Movelinth\"; "
                   "--install registers it\n");
      return 2;
    }
    return Fail("the service dispatcher");
  }
  // At once, as the window program ends: the records' writer must not be
  // torn down under it.
  ExitProcess(0);
}
