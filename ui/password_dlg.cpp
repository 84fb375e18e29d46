/*
 * Asks for the exit code and closes with IDOK only on an exact match; a wrong entry leaves the
 * dialog open. SetLanguageAndCode must run before the dialog opens, since OnInitDialog and
 * OnConfirm use what it stores.
 */
#include "ui/password_dlg.h"

#include <cstring>

#include "platform/copy_text.h"
#include "settings/texts.h"

BEGIN_MESSAGE_MAP(CDlgPassword, CDialog)
ON_BN_CLICKED(IDCANCEL, &CDlgPassword::OnBnClickedCancel)
ON_BN_CLICKED(IDOK, &CDlgPassword::OnConfirm)
END_MESSAGE_MAP()

CDlgPassword::CDlgPassword(CWnd* pParent)
    : CDialog(IDD_PASSWORD, pParent), m_nLanguage(0) {
  // Until a code is set, no entry matches: OnConfirm accepts only four characters.
  m_szExitCode[0] = '\0';
}

CDlgPassword::~CDlgPassword() = default;

void CDlgPassword::DoDataExchange(CDataExchange*) {}

void CDlgPassword::SetLanguageAndCode(int nLanguage, const char* pszCode) {
  m_nLanguage = nLanguage;
  // Never more than the four characters the buffer holds.
  CopyText(m_szExitCode, pszCode);
}

BOOL CDlgPassword::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(GetText(TXT_EXIT, m_nLanguage));
  GetDlgItem(IDC_PASSWORD_LABEL)
      ->SetWindowText(GetText(TXT_PASSWORD, m_nLanguage));
  GetDlgItem(IDOK)->SetWindowText(GetText(TXT_OK, m_nLanguage));
  GetDlgItem(IDCANCEL)->SetWindowText(GetText(TXT_CANCEL, m_nLanguage));
  GetDlgItem(IDC_PASSWORD)->SetFocus();
  return TRUE;
}

void CDlgPassword::OnConfirm() {
  CWnd* pEdit = GetDlgItem(IDC_PASSWORD);
  // The length is checked first because szTyped holds only four characters: "12345" would be cut
  // to "1234" and pass for that code.
  if (pEdit->GetWindowTextLength() == 4) {
    char szTyped[5];
    pEdit->GetWindowText(szTyped, sizeof szTyped);
    if (std::strcmp(szTyped, m_szExitCode) == 0) {
      CDialog::OnOK();
      return;
    }
  }
  AfxMessageBox(GetText(MSG_INVALID_PASSWORD, m_nLanguage), MB_OK);
  pEdit->SetFocus();
}

void CDlgPassword::OnBnClickedCancel() { OnCancel(); }
