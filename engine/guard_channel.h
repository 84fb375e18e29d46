// The messages between a window program and the system service that guards
// the machine: the window is each session's view of the one guard, and asks
// it for its state or sends it Save, Search, the language and Exit.
//
// Each message is exactly kGuardMessageSize bytes, one datagram of a
// SOCK_SEQPACKET socket (Linux) or one message of a named pipe in message
// mode (Windows), so that a message is whole or absent.  The service checks
// every request before it acts, as strictly as the helper checks its own:
// another size, another magic or version, an unknown type, text fields that
// are not NUL-terminated within their room or hold what their field does not
// allow, and reserved bytes that are not zero are refused, with an answer
// and no change.  Who may ask what is the service's second check
// (IsGuardRequestAllowed): the identity comes from the system (SO_PEERCRED,
// the pipe client's token), never from the message.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t kGuardMagic = 0x314c564d;  // "MVL1"
constexpr size_t kGuardMessageSize = 64;

enum GuardRequestType : uint32_t {
  // The binding in force and the guard's state; every other field zero.
  kGuardState = 1,
  // A new binding: szIp and szMac, valid IPv4 and gateway MAC texts.
  kGuardSave = 2,
  // Search: discover the gateway and bind what answers; no fields.
  kGuardSearch = 3,
  // The interface language to store: nLanguage 0 or 1.
  kGuardLanguage = 4,
  // Stop guarding and delete the guard's entries: szCode, four printable
  // characters, which must be the exit code.
  kGuardExit = 5,
  // A window program starts (at a logon, or by hand): the state, as
  // kGuardState; a guard that an accepted Exit stopped guards again, as the
  // program came back when it was started again.  No fields.
  kGuardHello = 6,
};

struct GuardRequest {
  uint32_t magic;
  uint32_t type;
  char szIp[16];
  char szMac[18];
  char szCode[5];
  uint8_t nLanguage;
  uint8_t reserved[16];  // zero
};
static_assert(sizeof(GuardRequest) == kGuardMessageSize, "one layout");

// The state flags of an answer.
enum GuardStateFlags : uint32_t {
  kGuarding = 1,        // a binding is applied and guarded
  kCannotGuard = 2,     // the guard may not change the neighbour table
  kBindingLocked = 4,   // the administrator's policy locks the binding
  kLanguageStored = 8,  // nLanguage was stored; without it, the locale's
  kStoppedByExit = 16,  // an accepted Exit stopped the guard
};

// The error of a Search that heard two machines claim the gateway address
// and bound neither (no errno value says that on every platform).
constexpr int32_t kGuardTwoAnswers = 0x4d56;

struct GuardAnswer {
  uint32_t magic;
  uint32_t type;   // the request's type; 0 for a message that was refused
                   // before its type could be read
  int32_t error;   // 0, or the errno value of the refusal or failure
  uint32_t flags;  // GuardStateFlags
  char szIp[16];   // the binding in force (a Search: the binding found)
  char szMac[18];
  uint8_t nLanguage;
  uint8_t reserved[13];  // zero
};
static_assert(sizeof(GuardAnswer) == kGuardMessageSize, "one layout");

// Checks a received message without looking at the system.  0 and the
// request in *pOut, EMSGSIZE for a message of another size, or EINVAL.
int ParseGuardRequest(const void* pData, size_t cbData, GuardRequest* pOut);

// Who may ask what.  Reading the state: anyone.  Save, Search and the
// language: anyone, unless the administrator locked the binding, then only
// an administrator (root).  Exit is open to anyone, since it is the exit
// code that the service checks, as the window program does.
int IsGuardRequestAllowed(const GuardRequest& request, int bPeerIsAdmin,
                          int bBindingLocked);
