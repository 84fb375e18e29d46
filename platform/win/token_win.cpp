// The process token's questions on Windows (token_win.h), and the right to
// change the neighbour table that follows from the token.
// The program's Windows header comes first: it includes winsock2.h before
// windows.h, as the sockets layer needs.
// clang-format off
#include "platform/rights.h"
// clang-format on

#include "platform/win/token_win.h"

TOKEN_ELEVATION_TYPE ElevationType(HANDLE hToken) {
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  DWORD cb = 0;
  if (!GetTokenInformation(hToken, TokenElevationType, &type, sizeof type,
                           &cb)) {
    return TokenElevationTypeDefault;
  }
  return type;
}

bool HoldsAdministrators() {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD cbSid = sizeof sid;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &cbSid)) {
    return false;
  }
  BOOL bMember = FALSE;
  // A null token: the calling thread's, which counts enabled groups only.
  return CheckTokenMembership(nullptr, sid, &bMember) && bMember;
}

int CanChangeNeighbourTable() {
  ScopedHandle hToken;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, hToken.Out())) {
    return 0;
  }
  TOKEN_ELEVATION elevation = {};
  DWORD cb = 0;
  if (GetTokenInformation(hToken.Get(), TokenElevation, &elevation,
                          sizeof elevation, &cb) &&
      elevation.TokenIsElevated) {
    return 1;
  }
  // Without split tokens (UAC off, or a system before it) an
  // administrator's token is a full one: it holds the group enabled.
  if (ElevationType(hToken.Get()) == TokenElevationTypeDefault &&
      HoldsAdministrators()) {
    return 1;
  }
  return 0;
}
