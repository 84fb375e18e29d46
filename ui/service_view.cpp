// The main window's commands when it is the view of the system service:
// each command goes to the service, which decides and answers; the window
// shows the answer.  The in-process commands are in guard_dlg.cpp.

#include "ui/service_view.h"

#include <cerrno>
#include <cstring>

#include "platform/copy_text.h"
#include "platform/guard_link.h"
#include "settings/settings.h"
#include "settings/texts.h"
#include "ui/guard_dlg.h"

GuardRequest MakeGuardRequest(uint32_t type) {
  GuardRequest r;
  std::memset(&r, 0, sizeof r);
  r.magic = kGuardMagic;
  r.type = type;
  return r;
}

int IsServiceGuarding(const GuardAnswer& answer) {
  return (answer.flags & kGuarding) != 0 && (answer.flags & kCannotGuard) == 0
             ? 1
             : 0;
}

int GreetGuardService(GuardAnswer* pAnswer) {
  GuardAnswer answer;
  if (CallGuardService(MakeGuardRequest(kGuardHello), &answer) != 0 ||
      answer.error != 0) {
    return 0;
  }
  *pAnswer = answer;
  return 1;
}

namespace {

// Whether the service is simply not there (no socket, no pipe, nobody
// listening), as opposed to one that failed to answer.
bool IsNoService(int error) { return error == ENOENT || error == ECONNREFUSED; }

}  // namespace

void CGuardDlg::UseGuardService(const GuardAnswer& answer) {
  m_bServiceView = 1;
  m_service = answer;
  m_bServiceGuarded = IsServiceGuarding(answer);
}

// Start-up's part after the hotkey and the autostart entry: the window's
// own cfg.ini is neither made nor read for the binding, which is the
// service's; the language is the service's stored one, or the locale's.
void CGuardDlg::StartServiceView() {
  m_nLanguage = ChooseLanguage(DetectSystemLanguage(),
                               (m_service.flags & kLanguageStored) != 0
                                   ? m_service.nLanguage
                                   : LANGUAGE_UNSET);
  ApplyLanguage(m_nLanguage);
  m_guard.SetBinding(m_service.szIp, m_service.szMac);
  RestoreGatewayFields();
  SetAutostartCheckFromEntry();
  // The tick refreshes what the window shows of the service.
  SetTimer(TIMER_GUARD, TIMER_GUARD_PERIOD_MS, nullptr);
  m_bGuardTimer = 1;
  // Hidden when the machine is guarded, as with a stored binding; on screen
  // otherwise, so that nobody believes in a guard that is not there.
  m_nShowState = m_bServiceGuarded ? SW_HIDE : SW_SHOW;
}

// A new binding of the service (another user's Save, an administrator's
// edit): the window follows it, and so does what the fields show, unless
// the user is typing another one.
void CGuardDlg::FollowServiceBinding(const GuardAnswer& answer) {
  if (std::strcmp(answer.szIp, m_binding.szIp) == 0 &&
      std::strcmp(answer.szMac, m_binding.szMac) == 0) {
    return;
  }
  char szIp[16];
  char szMac[18];
  GetDlgItem(IDC_GATEWAY_IP)->GetWindowText(szIp, sizeof szIp);
  GetDlgItem(IDC_GATEWAY_MAC)->GetWindowText(szMac, sizeof szMac);
  const bool bUnedited =
      std::strcmp(szIp, IsValidIpText(m_binding.szIp) ? m_binding.szIp : "") ==
          0 &&
      std::strcmp(szMac,
                  IsValidMacText(m_binding.szMac) ? m_binding.szMac : "") == 0;
  m_guard.SetBinding(answer.szIp, answer.szMac);
  if (bUnedited) RestoreGatewayFields();
}

// Takes a new answer; when the machine was guarded and is no longer (the
// service stopped, another user's Exit, the service gone), says so once.
// The window does not take over: the service was stopped on purpose or
// will be back, and this session may not change the table anyway.
void CGuardDlg::TakeServiceAnswer(int error, const GuardAnswer& answer) {
  if (error == 0) {
    m_service = answer;
    FollowServiceBinding(answer);
  }
  const int bGuarded = error == 0 && IsServiceGuarding(answer);
  if (m_bServiceGuarded && !bGuarded) {
    // Set first: the box's loop goes on delivering ticks.
    m_bServiceGuarded = 0;
    AfxMessageBox(GetText(MSG_SERVICE_STOPPED, m_nLanguage), MB_OK);
  } else {
    m_bServiceGuarded = bGuarded;
  }
}

void CGuardDlg::RefreshServiceView() {
  GuardAnswer answer;
  const int error = CallGuardService(MakeGuardRequest(kGuardState), &answer);
  TakeServiceAnswer(error, answer);
}

// The message for a command the service did not carry out.
void CGuardDlg::ReportServiceRefusal(int error, const GuardAnswer& answer) {
  const bool bLocked = error == 0 && answer.error == EPERM;
  AfxMessageBox(
      GetText(bLocked ? MSG_BINDING_LOCKED : MSG_SERVICE_FAILED, m_nLanguage),
      MB_OK);
}

void CGuardDlg::SaveThroughService(const char* pszIp, const char* pszMac) {
  GuardRequest request = MakeGuardRequest(kGuardSave);
  CopyText(request.szIp, pszIp);
  CopyText(request.szMac, pszMac);
  GuardAnswer answer;
  const int error = CallGuardService(request, &answer);
  if (error != 0 || answer.error != 0) {
    ReportServiceRefusal(error, answer);
    return;
  }
  m_service = answer;
  m_guard.SetBinding(answer.szIp, answer.szMac);
  m_bServiceGuarded = IsServiceGuarding(answer);
  if (m_bServiceGuarded) {
    MessageBox(GetText(MSG_SAVED, m_nLanguage));
  } else {
    // Stored, but not in force: no success is claimed.
    AfxMessageBox(GetText(MSG_SERVICE_STOPPED, m_nLanguage), MB_OK);
  }
}

// Search as the service runs it: its probe, its table; a search that found
// nothing shows nothing, as in-process.
void CGuardDlg::SearchThroughService() {
  GuardAnswer answer;
  const int error = CallGuardService(MakeGuardRequest(kGuardSearch), &answer);
  if (error == 0 && answer.error == 0) {
    GetDlgItem(IDC_GATEWAY_IP)->SetWindowText(answer.szIp);
    GetDlgItem(IDC_GATEWAY_MAC)->SetWindowText(answer.szMac);
  } else if (error == 0 && answer.error == EPERM) {
    ReportServiceRefusal(error, answer);
  } else if (error == 0 && answer.error == kGuardTwoAnswers) {
    // The MACs are in the service's record; the window says what happened.
    GatewayAnswers none;
    std::memset(&none, 0, sizeof none);
    ReportTwoAnswers(none);
  }
}

void CGuardDlg::SendLanguageToService() {
  GuardRequest request = MakeGuardRequest(kGuardLanguage);
  request.nLanguage = static_cast<uint8_t>(m_nLanguage == 1 ? 1 : 0);
  GuardAnswer answer;
  const int error = CallGuardService(request, &answer);
  if (error != 0 || answer.error != 0) ReportServiceRefusal(error, answer);
}

// After the exit-code dialog took the code: the service checks it too and
// stops the guard.  1 when the window may end.
int CGuardDlg::StopServiceGuard(const char* pszCode) {
  GuardRequest request = MakeGuardRequest(kGuardExit);
  CopyText(request.szCode, pszCode);
  GuardAnswer answer;
  const int error = CallGuardService(request, &answer);
  if (error == 0 && answer.error == 0) return 1;
  // Nothing left to stop: the window ends as asked.
  if (IsNoService(error)) return 1;
  if (error == 0 && answer.error == EACCES) {
    // The service expects another code (its own default exit code).
    AfxMessageBox(GetText(MSG_INVALID_PASSWORD, m_nLanguage), MB_OK);
  } else {
    ReportServiceRefusal(error, answer);
  }
  return 0;
}
