/*
 * Vets a guard request in two steps that share no state. ParseGuardRequest turns raw bytes into a
 * GuardRequest, checking size, magic, reserved bytes and text fields before the rules of the type.
 * IsGuardRequestAllowed then takes that result and decides from the type and the caller's two
 * flags, without checking the fields again.
 */
#include "engine/guard_channel.h"

#include <cerrno>
#include <cstring>

#include "engine/engine.h"

namespace {

// A text field holds its text and NULs only: terminated within its room,
// and nothing after the terminator, so that no byte of a message goes
// unchecked.
bool IsCleanText(const char* pField, size_t cbField) {
  const void* pEnd = std::memchr(pField, '\0', cbField);
  if (pEnd == nullptr) return false;
  for (const char* p = static_cast<const char*>(pEnd); p < pField + cbField;
       ++p) {
    if (*p != '\0') return false;
  }
  return true;
}

template <size_t N>
bool IsEmpty(const char (&field)[N]) {
  for (char c : field) {
    if (c != '\0') return false;
  }
  return true;
}

bool IsExitCodeText(const char (&code)[5]) {
  // Space (0x20) and control characters fail; only the form is checked here, not whether the code
  // matches.
  for (int i = 0; i < 4; ++i) {
    if (code[i] < 0x21 || code[i] > 0x7e) return false;
  }
  return code[4] == '\0';
}

}  // namespace

int ParseGuardRequest(const void* pData, size_t cbData, GuardRequest* pOut) {
  if (cbData != sizeof(GuardRequest)) return EMSGSIZE;
  GuardRequest r;
  // Working on a copy needs no alignment of pData and leaves *pOut untouched on every refusal.
  std::memcpy(&r, pData, sizeof r);
  if (r.magic != kGuardMagic) return EINVAL;
  for (uint8_t b : r.reserved) {
    if (b != 0) return EINVAL;
  }
  if (!IsCleanText(r.szIp, sizeof r.szIp) ||
      !IsCleanText(r.szMac, sizeof r.szMac) ||
      !IsCleanText(r.szCode, sizeof r.szCode)) {
    return EINVAL;
  }
  // Each type uses its own fields; the others stay zero.
  const bool bBinding = !IsEmpty(r.szIp) || !IsEmpty(r.szMac);
  const bool bCode = !IsEmpty(r.szCode);
  const bool bLanguage = r.nLanguage != 0;
  switch (r.type) {
    case kGuardState:
    case kGuardHello:
    case kGuardSearch:
      if (bBinding || bCode || bLanguage) return EINVAL;
      break;
    case kGuardSave:
      if (bCode || bLanguage || !IsValidIpText(r.szIp) ||
          !IsValidMacText(r.szMac)) {
        return EINVAL;
      }
      break;
    case kGuardLanguage:
      // bLanguage is not tested, since 0 is a valid language here.
      if (bBinding || bCode || r.nLanguage > 1) return EINVAL;
      break;
    case kGuardExit:
      if (bBinding || bLanguage || !IsExitCodeText(r.szCode)) return EINVAL;
      break;
    default:
      return EINVAL;
  }
  *pOut = r;
  return 0;
}

int IsGuardRequestAllowed(const GuardRequest& request, int bPeerIsAdmin,
                          int bBindingLocked) {
  switch (request.type) {
    case kGuardState:
    case kGuardHello:
    case kGuardExit:
      return 1;
    case kGuardSave:
    case kGuardSearch:
    case kGuardLanguage:
      return !bBindingLocked || bPeerIsAdmin ? 1 : 0;
    default:
      return 0;
  }
}
