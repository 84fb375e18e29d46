// The exit-code dialog: leaving the program asks for a four-character code.
#pragma once

#include "platform/afxwin.h"
#include "res/resource.h"

class CDlgPassword : public CDialog {
 public:
  explicit CDlgPassword(CWnd* pParent = nullptr);
  ~CDlgPassword() override;

  enum { IDD = IDD_PASSWORD };

  void SetLanguageAndCode(int nLanguage, const char* pszCode);
  BOOL OnInitDialog() override;
  void OnConfirm();

  int m_nLanguage;
  char m_szExitCode[5];

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  void OnBnClickedCancel();
  DECLARE_MESSAGE_MAP()
};
