// The parts of the window toolkit that do not depend on the window system:
// message-map dispatch and the dialog's default command and data-exchange
// handling.  Compiled into every toolkit implementation.
#include "platform/afxwin.h"

// --- message maps ------------------------------------------------------------

const AFX_MSGMAP* CWnd::GetThisMessageMap() {
  // The end marker is the only entry, so the scan in OnWndMsg finds nothing here.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, AfxSig_end, nullptr}};
  // The null base function marks the root of the chain and ends the walk over the maps.
  static const AFX_MSGMAP messageMap = {nullptr, &entries[0]};
  return &messageMap;
}

const AFX_MSGMAP* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam,
                    LRESULT* pResult) {
  // For example, wParam 0x00010002 splits into notification code 1 and control id 2. Other
  // messages leave both at 0, and their wParam goes to the handler instead.
  const UINT nCode = message == WM_COMMAND ? HIWORD(wParam) : 0;
  const UINT nID = message == WM_COMMAND ? LOWORD(wParam) : 0;
  // GetMessageMap is virtual, so the walk starts at the object's most derived class and moves
  // towards CWnd. The first match wins, which lets a derived entry hide a base one.
  for (const AFX_MSGMAP* pMap = GetMessageMap(); pMap != nullptr;
       pMap = pMap->pfnGetBaseMap != nullptr ? pMap->pfnGetBaseMap()
                                             : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = pMap->lpEntries; e->nSig != AfxSig_end;
         ++e) {
      if (e->nMessage != message) continue;
      // Only commands are told apart by code and id. A WM_TIMER entry, for instance, receives
      // every timer, and its handler must check the id.
      if (message == WM_COMMAND && (e->nCode != nCode || e->nID != nID)) {
        continue;
      }
      LRESULT lResult = 0;
      // Each handler was stored as AFX_PMSG and is cast back to its own
      // type, named by the entry's signature code, before it is called.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-function-type"
      switch (e->nSig) {
        case AfxSig_vv:
          (this->*e->pfn)();
          break;
        case AfxSig_vwl: {
          auto pfn = reinterpret_cast<void (CWnd::*)(UINT, LPARAM)>(e->pfn);
          (this->*pfn)(static_cast<UINT>(wParam), lParam);
          break;
        }
        case AfxSig_vt: {
          auto pfn = reinterpret_cast<void (CWnd::*)(UINT_PTR)>(e->pfn);
          (this->*pfn)(static_cast<UINT_PTR>(wParam));
          break;
        }
        case AfxSig_hv: {
          auto pfn = reinterpret_cast<HCURSOR (CWnd::*)()>(e->pfn);
          lResult = reinterpret_cast<LRESULT>((this->*pfn)());
          break;
        }
        case AfxSig_lwl: {
          auto pfn =
              reinterpret_cast<LRESULT (CWnd::*)(WPARAM, LPARAM)>(e->pfn);
          lResult = (this->*pfn)(wParam, lParam);
          break;
        }
        case AfxSig_vb: {
          auto pfn = reinterpret_cast<void (CWnd::*)(BOOL)>(e->pfn);
          (this->*pfn)(wParam != 0 ? TRUE : FALSE);
          break;
        }
        default:
          // An unknown signature ends the search as unhandled, without trying the base maps,
          // because calling through a wrongly typed pointer would be undefined.
          return FALSE;
      }
#pragma GCC diagnostic pop
      // The result is written only when a handler ran; void handlers report 0.
      if (pResult != nullptr) *pResult = lResult;
      return TRUE;
    }
  }
  return FALSE;
}

void CWnd::OnEndSession(BOOL) { Default(); }

// --- buttons -----------------------------------------------------------------

int CButton::GetCheck() const {
  // SendMessage is not const, hence the cast.
  return static_cast<int>(const_cast<CButton*>(this)->SendMessage(BM_GETCHECK));
}

void CButton::SetCheck(int nCheck) {
  SendMessage(BM_SETCHECK, static_cast<WPARAM>(nCheck));
}

// --- dialogs -----------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
  // The flag gives DoDataExchange its direction: TRUE reads the controls into the members, FALSE
  // fills the controls from them.
  CDataExchange dx(this, bSaveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

// The exchange comes before EndDialog, so the members are up to date once DoModal returns. The map
// entry points to a virtual method, so an override is what gets called.
void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

// No exchange happens here, so the members keep their earlier values.
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::DoDataExchange(CDataExchange*) {}
