// The right to change the neighbour table on Windows, and the two ways to
// a process that has it.
//
// The IP helper's create, delete and flush need an administrator's full
// token.  With UAC on, a start from the Run key at logon or by double-click
// gets the filtered token, and Windows refuses to start a program from the
// Run key that asks for elevation in its manifest.  An on-demand Task
// Scheduler task that runs this executable with highest rights for the
// interactive user is the one way to an elevated instance at logon without a
// prompt each time; the elevation prompt ("runas") is the way when there is
// no task.
//
// A task that runs with highest rights, and the elevation prompt, must
// never run a file that a user without those rights could replace: before
// either, the executable and every folder above it are checked, and
// nobody but Administrators, SYSTEM and TrustedInstaller may own or change
// any of them.

// The program's Windows header comes first: it includes winsock2.h before
// windows.h, as the sockets layer needs.
// clang-format off
#include "platform/rights.h"
// clang-format on

#include <aclapi.h>
#include <objbase.h>
#include <oleauto.h>
#include <sddl.h>
#include <shellapi.h>
#include <taskschd.h>

#include <string>

#include "platform/win/protection_win.h"
#include "platform/win/task_xml.h"
#include "platform/win/text_win.h"
#include "platform/win/token_win.h"

namespace {

// --- tokens -----------------------------------------------------------------

// The token helpers live in token_win.cpp.
using Handle = ScopedHandle;

std::wstring ThisExecutable() {
  wchar_t szPath[MAX_PATH];
  const DWORD cch = GetModuleFileNameW(nullptr, szPath, MAX_PATH);
  if (cch == 0 || cch >= MAX_PATH) return std::wstring();
  return std::wstring(szPath, cch);
}

// True when the executable lies on a fixed local disk that keeps ACLs, and
// it, its folder and every folder above it can be changed by
// administrators only (protection_win.h).
bool IsProtectedFromUsers(const std::wstring& exe) {
  return IsChangeableOnlyByAdministratorsW(exe, ReadFileSecurity,
                                           ReadVolumeFacts);
}

// The SID of the user this process runs as, as its bytes and as its
// string form ("S-1-5-21-...").  The task names its user by the string: a
// name would have to resolve again whenever the scheduler reads the task,
// and the name of an account of Microsoft Entra ID (Azure AD) or of an
// unreachable domain may not.
bool CurrentUser(std::string* pSid, std::wstring* pSidString) {
  Handle hToken;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, hToken.Out())) {
    return false;
  }
  union {
    TOKEN_USER user;
    BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } info;
  DWORD cb = 0;
  if (!GetTokenInformation(hToken.Get(), TokenUser, &info, sizeof info, &cb)) {
    return false;
  }
  PSID pUserSid = info.user.User.Sid;
  if (pSid != nullptr) {
    pSid->assign(static_cast<const char*>(pUserSid), GetLengthSid(pUserSid));
  }
  if (pSidString != nullptr) {
    LPWSTR pszSid = nullptr;
    if (!ConvertSidToStringSidW(pUserSid, &pszSid)) return false;
    pSidString->assign(pszSid);
    LocalFree(pszSid);
  }
  return true;
}

// True when the account text (a name in any form the system takes, or a
// SID string) names the SID.
bool NamesSid(const std::wstring& account, const std::string& sid) {
  if (account.empty()) return false;
  PSID pSid = nullptr;
  bool bSame = false;
  if (account.compare(0, 4, L"S-1-") == 0) {
    if (ConvertStringSidToSidW(account.c_str(), &pSid)) {
      bSame = GetLengthSid(pSid) == sid.size() &&
              EqualSid(pSid, const_cast<char*>(sid.data()));
      LocalFree(pSid);
    }
    return bSame;
  }
  BYTE buffer[SECURITY_MAX_SID_SIZE];
  DWORD cbSid = sizeof buffer;
  wchar_t szDomain[256];
  DWORD cchDomain = 256;
  SID_NAME_USE use;
  if (!LookupAccountNameW(nullptr, account.c_str(), buffer, &cbSid, szDomain,
                          &cchDomain, &use)) {
    return false;
  }
  return GetLengthSid(buffer) == sid.size() &&
         EqualSid(buffer, const_cast<char*>(sid.data()));
}

// --- COM and the Task Scheduler
// -----------------------------------------------

template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (m_p != nullptr) m_p->Release();
  }
  T** Out() { return &m_p; }
  T* operator->() const { return m_p; }
  T* Get() const { return m_p; }

 private:
  T* m_p = nullptr;
};

class Bstr {
 public:
  explicit Bstr(const std::wstring& s)
      : m_b(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
  Bstr() = default;
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(m_b); }
  BSTR Get() const { return m_b; }
  BSTR* Out() { return &m_b; }
  std::wstring Str() const {
    return m_b != nullptr ? std::wstring(m_b, SysStringLen(m_b))
                          : std::wstring();
  }

 private:
  BSTR m_b = nullptr;
};

// COM on this thread for the length of one operation.
class ComScope {
 public:
  ComScope() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    m_bUninitialize = SUCCEEDED(hr);
    // The Task Scheduler's calls need to impersonate the caller.  Once per
    // process, before any marshalling; a second call fails harmlessly.
    static bool s_bSecured = false;
    if (!s_bSecured) {
      s_bSecured = true;
      CoInitializeSecurity(nullptr, -1, nullptr, nullptr,
                           RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, 0, nullptr);
    }
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (m_bUninitialize) CoUninitialize();
  }

 private:
  bool m_bUninitialize = false;
};

VARIANT EmptyVariant() {
  VARIANT v;
  VariantInit(&v);
  return v;
}

// The root folder of the local Task Scheduler: false when the service is
// absent (before Vista) or cannot be reached.
bool RootFolder(ITaskService** ppService, ITaskFolder** ppFolder) {
  if (FAILED(CoCreateInstance(CLSID_TaskScheduler, nullptr,
                              CLSCTX_INPROC_SERVER, IID_ITaskService,
                              reinterpret_cast<void**>(ppService)))) {
    return false;
  }
  const VARIANT empty = EmptyVariant();
  if (FAILED((*ppService)->Connect(empty, empty, empty, empty))) return false;
  Bstr root(L"\\");
  return SUCCEEDED((*ppService)->GetFolder(root.Get(), ppFolder));
}

// True when the registered task is the one this executable registers for
// this user: highest rights, the interactive user's own token, and this
// executable as its first action.  Any other task of that name (another
// copy of the program, another account) is not started.
bool IsOwnTask(IRegisteredTask* pTask, const std::wstring& exe) {
  Com<ITaskDefinition> pDef;
  if (FAILED(pTask->get_Definition(pDef.Out()))) return false;

  Com<IPrincipal> pPrincipal;
  if (FAILED(pDef->get_Principal(pPrincipal.Out()))) return false;
  TASK_RUNLEVEL_TYPE runLevel = TASK_RUNLEVEL_LUA;
  TASK_LOGON_TYPE logonType = TASK_LOGON_NONE;
  Bstr userId;
  if (FAILED(pPrincipal->get_RunLevel(&runLevel)) ||
      runLevel != TASK_RUNLEVEL_HIGHEST ||
      FAILED(pPrincipal->get_LogonType(&logonType)) ||
      logonType != TASK_LOGON_INTERACTIVE_TOKEN ||
      FAILED(pPrincipal->get_UserId(userId.Out()))) {
    return false;
  }
  std::string sid;
  if (!CurrentUser(&sid, nullptr) || !NamesSid(userId.Str(), sid)) {
    return false;
  }

  Com<IActionCollection> pActions;
  if (FAILED(pDef->get_Actions(pActions.Out()))) return false;
  Com<IAction> pAction;
  if (FAILED(pActions->get_Item(1, pAction.Out()))) return false;
  Com<IExecAction> pExec;
  if (FAILED(pAction->QueryInterface(IID_IExecAction,
                                     reinterpret_cast<void**>(pExec.Out())))) {
    return false;
  }
  Bstr path;
  if (FAILED(pExec->get_Path(path.Out()))) return false;
  // File names on Windows ignore letter case.
  return _wcsicmp(path.Str().c_str(), QuotedPath(exe).c_str()) == 0;
}

}  // namespace

int IsChangeableOnlyByAdministrators(LPCSTR pszPath) {
  return IsProtectedFromUsers(WideFromUtf8(pszPath)) ? 1 : 0;
}

int RegisterElevatedTask(LPCSTR pszName, LPCSTR pszExePath) {
  const std::wstring name = WideFromUtf8(pszName);
  const std::wstring exe = WideFromUtf8(pszExePath);
  if (name.empty() || exe.empty()) return 0;
  if (!IsProtectedFromUsers(exe)) return 0;
  std::wstring userSid;
  if (!CurrentUser(nullptr, &userSid)) return 0;

  ComScope com;
  Com<ITaskService> pService;
  Com<ITaskFolder> pFolder;
  if (!RootFolder(pService.Out(), pFolder.Out())) return 0;
  Bstr taskName(name);
  const std::wstring definition = ElevatedTaskXml(userSid, exe);
  if (definition.empty()) return 0;
  Bstr xml(definition);
  const VARIANT vNone = EmptyVariant();
  Com<IRegisteredTask> pTask;
  // No credentials beside the definition: they would take its principal's
  // place, and the user is the one registering anyway.  An existing task
  // of that name is replaced, whatever it held.
  const HRESULT hr = pFolder->RegisterTask(
      taskName.Get(), xml.Get(), TASK_CREATE_OR_UPDATE, vNone, vNone,
      TASK_LOGON_INTERACTIVE_TOKEN, vNone, pTask.Out());
  return SUCCEEDED(hr) ? 1 : 0;
}

void DeleteElevatedTask(LPCSTR pszName) {
  const std::wstring name = WideFromUtf8(pszName);
  if (name.empty()) return;
  ComScope com;
  Com<ITaskService> pService;
  Com<ITaskFolder> pFolder;
  if (!RootFolder(pService.Out(), pFolder.Out())) return;
  Bstr taskName(name);
  pFolder->DeleteTask(taskName.Get(), 0);
}

int RunElevatedTask(LPCSTR pszName) {
  const std::wstring name = WideFromUtf8(pszName);
  const std::wstring exe = ThisExecutable();
  if (name.empty() || exe.empty()) return 0;
  // The task runs what lies at this path with full rights: not once the
  // file or a folder above it has become open to users since.
  if (!IsProtectedFromUsers(exe)) return 0;
  // Only the filtered token of an administrator becomes a full one through
  // the task's highest rights.  For anyone else the task would start one
  // more instance without the right, which would find the task again.
  {
    Handle hToken;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, hToken.Out()) ||
        ElevationType(hToken.Get()) != TokenElevationTypeLimited) {
      return 0;
    }
  }
  ComScope com;
  Com<ITaskService> pService;
  Com<ITaskFolder> pFolder;
  if (!RootFolder(pService.Out(), pFolder.Out())) return 0;
  Bstr taskName(name);
  Com<IRegisteredTask> pTask;
  if (FAILED(pFolder->GetTask(taskName.Get(), pTask.Out()))) return 0;
  if (!IsOwnTask(pTask.Get(), exe)) return 0;
  const VARIANT vNone = EmptyVariant();
  Com<IRunningTask> pRunning;
  return SUCCEEDED(pTask->Run(vNone, pRunning.Out())) ? 1 : 0;
}

int CanRestartElevated() { return 1; }

int RestartElevated(LPCSTR pszExePath) {
  const std::wstring exe = WideFromUtf8(pszExePath);
  if (exe.empty() || !IsProtectedFromUsers(exe)) return 0;
  const size_t slash = exe.find_last_of(L"\\/");
  const std::wstring folder =
      slash != std::wstring::npos ? exe.substr(0, slash) : std::wstring();
  // The shell may hand the start to COM components.
  ComScope com;
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  // Wait for the start itself, since the caller ends right after.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = exe.c_str();
  info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
  info.nShow = SW_SHOWNORMAL;
  // FALSE also when the user refuses the prompt (ERROR_CANCELLED).
  return ShellExecuteExW(&info) ? 1 : 0;
}

void DescribeRightCure(LPCSTR, char* pszOut, DWORD cchOut) {
  // "Administrator rights" is the cure and the message says so already.
  if (cchOut != 0) pszOut[0] = '\0';
}
