// On Windows a second start gives way silently and the global hotkey
// reaches the window from every desktop, so there is no request to pass on.

#include "platform/show_request.h"

int RequestShowWindow(LPCSTR) { return 0; }

int ListenForShowRequests(LPCSTR) { return 0; }
