#include "service/guard_service.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "platform/answers.h"
#include "platform/profile.h"
#include "settings/settings.h"

const char kEndedByStop[] = "the service was stopped";
const char kEndedByExitCode[] = "the exit code was accepted";

namespace {

// The state file: one key per applied binding, "IP MAC".
const char kAppliedSection[] = "Applied";

void KeyFor(int i, char* pszKey, size_t cb) { snprintf(pszKey, cb, "%d", i); }

// Sets the line of slot i: "IP MAC", or empty for a free slot (the INI
// services cannot delete a key on every platform alike).
void WriteSlot(const char* pszState, int i, const char* pszLine) {
  char szKey[12];
  KeyFor(i, szKey, sizeof szKey);
  WritePrivateProfileStringA(kAppliedSection, szKey, pszLine, pszState);
}

}  // namespace

CGuardService::CGuardService(const char* pszConfig, const char* pszState,
                             void (*pfnProbe)(const char*))
    : m_pszConfig(pszConfig),
      m_pszState(pszState),
      m_pfnProbe(pfnProbe),
      m_bExit(0),
      m_bLockedByPolicy(0) {}

void CGuardService::Start() {
  // What a killed run left goes first; the binding is then made afresh.
  RemoveEntriesOfLastRun();
  TakeConfiguration();
}

void CGuardService::RemoveEntriesOfLastRun() {
  for (int i = 0; i < CGatewayGuard::MAX_BINDINGS_APPLIED; ++i) {
    char szKey[12];
    KeyFor(i, szKey, sizeof szKey);
    char szLine[64] = "";
    GetPrivateProfileStringA(kAppliedSection, szKey, "", szLine, sizeof szLine,
                             m_pszState);
    char szIp[16];
    char szMac[18];
    // Only valid bindings ever made an entry; anything else is skipped.
    if (sscanf(szLine, "%15s %17s", szIp, szMac) == 2 && IsValidIpText(szIp) &&
        IsValidMacText(szMac)) {
      DeleteStaticGatewayEntries(szIp, szMac);
    }
  }
  ClearState();
}

void CGuardService::ClearState() {
  for (int i = 0; i < CGatewayGuard::MAX_BINDINGS_APPLIED; ++i) {
    WriteSlot(m_pszState, i, "");
  }
}

void CGuardService::WriteState(const GatewayBinding* pPending) {
  int n = 0;
  for (; n < m_guard.AppliedCount(); ++n) {
    char szLine[64];
    snprintf(szLine, sizeof szLine, "%s %s", m_guard.Applied(n).szIp,
             m_guard.Applied(n).szMac);
    WriteSlot(m_pszState, n, szLine);
  }
  if (pPending != nullptr && n < CGatewayGuard::MAX_BINDINGS_APPLIED) {
    char szLine[64];
    snprintf(szLine, sizeof szLine, "%s %s", pPending->szIp, pPending->szMac);
    WriteSlot(m_pszState, n, szLine);
  }
}

int CGuardService::TakeConfiguration() {
  // What an accepted Exit stopped stays stopped until a window starts or a
  // binding is saved; a reload of the file is neither.
  if (m_bExit) return 0;
  m_guard.EnableRecords(ReadRecordSetting(m_pszConfig));
  char szIpv6Routers[kIpv6RoutersSize];
  ReadIpv6Routers(m_pszConfig, szIpv6Routers);
  m_guard.ConfigureIpv6(ReadIpv6Setting(m_pszConfig), szIpv6Routers);
  GatewayBinding stored;
  ReadIniBinding(m_pszConfig, &stored);
  if (!IsValidIpText(stored.szIp) || !IsValidMacText(stored.szMac)) {
    return m_guard.IsGuarding();
  }
  const GatewayBinding& now = m_guard.Binding();
  if (m_guard.IsGuarding() && strcmp(now.szIp, stored.szIp) == 0 &&
      strcmp(now.szMac, stored.szMac) == 0) {
    return 1;
  }
  // Written down before its entries are made, so that a run killed in
  // between leaves nothing the next one does not know of.
  WriteState(&stored);
  m_guard.SetBinding(stored.szIp, stored.szMac);
  m_guard.GuardBinding();
  WriteState(nullptr);
  if (!m_guard.CanGuard()) m_guard.RecordNotGuarded();
  return 1;
}

int CGuardService::Locked() const {
  if (m_bLockedByPolicy) return 1;
  return GetPrivateProfileIntA("Settings", "LockBinding", 0, m_pszConfig) == 1
             ? 1
             : 0;
}

GuardAnswer CGuardService::Answer(uint32_t type, int error) const {
  GuardAnswer a;
  memset(&a, 0, sizeof a);
  a.magic = kGuardMagic;
  a.type = type;
  a.error = error;
  if (m_guard.IsGuarding()) a.flags |= kGuarding;
  if (!m_guard.CanGuard()) a.flags |= kCannotGuard;
  if (Locked()) a.flags |= kBindingLocked;
  if (m_bExit) a.flags |= kStoppedByExit;
  memcpy(a.szIp, m_guard.Binding().szIp, sizeof a.szIp);
  memcpy(a.szMac, m_guard.Binding().szMac, sizeof a.szMac);
  // The language as the window program reads its own: a stored value, or
  // none, when the window follows the user's locale.
  const int nStored = ReadIniLanguage(m_pszConfig);
  if (nStored != LANGUAGE_UNSET) {
    a.flags |= kLanguageStored;
    a.nLanguage = nStored == 1 ? 1 : 0;
  }
  return a;
}

GuardAnswer CGuardService::Handle(const GuardRequest& r, int bPeerIsAdmin) {
  if (!IsGuardRequestAllowed(r, bPeerIsAdmin, Locked())) {
    return Answer(r.type, EPERM);
  }
  switch (r.type) {
    case kGuardSave: {
      WriteIniBinding(m_pszConfig, r.szIp, r.szMac);
      // The binding is the file's: a Save that did not reach it is no
      // Save, and the window must not say it was.
      GatewayBinding stored;
      ReadIniBinding(m_pszConfig, &stored);
      if (strcmp(stored.szIp, r.szIp) != 0 ||
          strcmp(stored.szMac, r.szMac) != 0) {
        return Answer(r.type, EIO);
      }
      // A Save is a wish to be guarded, also after an Exit.
      m_bExit = 0;
      TakeConfiguration();
      break;
    }
    case kGuardHello:
      // A window program starts again: a guard that an Exit stopped comes
      // back with the configuration's binding.
      if (m_bExit) {
        m_bExit = 0;
        TakeConfiguration();
      }
      break;
    case kGuardSearch: {
      char szHost[kProbeHostSize];
      ReadProbeHost(m_pszConfig, szHost);
      GatewayBinding found;
      GatewayAnswers heard;
      memset(&heard, 0, sizeof heard);
      if (!m_guard.Discover(szHost, m_pfnProbe, &found, &heard)) {
        // Two machines claimed the gateway: the window tells the user so,
        // which it cannot when this looks like nothing answering.
        return Answer(r.type, heard.nMacs > 1 ? kGuardTwoAnswers : ENOENT);
      }
      WriteState(nullptr);
      GuardAnswer a = Answer(r.type, 0);
      memcpy(a.szIp, found.szIp, sizeof a.szIp);
      memcpy(a.szMac, found.szMac, sizeof a.szMac);
      return a;
    }
    case kGuardLanguage:
      WriteIniLanguage(m_pszConfig, r.nLanguage);
      break;
    case kGuardExit: {
      char szDefault[kExitCodeSize] = "";
      if (!IsValidMacText(m_guard.Binding().szMac)) {
        ReadDefaultExitCode(m_pszConfig, szDefault);
      }
      char szCode[5];
      BuildExitCodeFor(m_guard.Binding(), szDefault, szCode);
      if (strcmp(szCode, r.szCode) != 0) return Answer(r.type, EACCES);
      // Stopped at once, whatever the host does next: no entry of the
      // guard outlives the accepted code.
      End(kEndedByExitCode);
      m_bExit = 1;
      break;
    }
    default:
      break;
  }
  return Answer(r.type, 0);
}

void CGuardService::Tick() {
  if (!m_guard.IsGuarding()) return;
  m_guard.Check();
  m_guard.FlushDueRecords();
}

void CGuardService::End(const char* pszHow) {
  // An accepted Exit ended the guard already, and nothing was applied since
  // (a hello or a Save clears it): the host's own end has nothing to add.
  if (m_bExit) return;
  m_guard.End(pszHow);
  ClearState();
}
