// The check of a window program's request to the service, and who may ask
// what: every byte of a message is looked at before anything acts on it.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "engine/guard_channel.h"

namespace {

// Zeroes the whole message first, so that a test sets only the bytes it is about. A stray byte
// left in an unused field would get the message refused for the wrong reason.
GuardRequest Message(uint32_t type) {
  GuardRequest r;
  std::memset(&r, 0, sizeof r);
  r.magic = kGuardMagic;
  r.type = type;
  return r;
}

// Each text is cut to its room and terminated by snprintf, and the bytes behind it stay zero from
// Message.
GuardRequest Save(const char* ip, const char* mac) {
  GuardRequest r = Message(kGuardSave);
  std::snprintf(r.szIp, sizeof r.szIp, "%s", ip);
  std::snprintf(r.szMac, sizeof r.szMac, "%s", mac);
  return r;
}

GuardRequest Exit(const char* code) {
  GuardRequest r = Message(kGuardExit);
  // The extra byte copies the terminator: "F2B1" takes five bytes. Nothing here checks the room,
  // so a code must fit szCode with its terminator.
  std::memcpy(r.szCode, code, std::strlen(code) + 1);
  return r;
}

TEST(GuardChannel, EachRequestIsCheckedByteForByte) {
  const struct {
    const char* name;
    // Must assign the whole message before changing a field, because the loop hands it an
    // uninitialised one.
    std::function<void(GuardRequest*)> make;
    int nError;
  } cases[] = {
      {"state", [](GuardRequest* r) { *r = Message(kGuardState); }, 0},
      {"search", [](GuardRequest* r) { *r = Message(kGuardSearch); }, 0},
      {"hello", [](GuardRequest* r) { *r = Message(kGuardHello); }, 0},
      {"save",
       [](GuardRequest* r) { *r = Save("192.168.1.1", "02-6C-3A-00-1B-2F"); },
       0},
      {"language 1",
       [](GuardRequest* r) {
         *r = Message(kGuardLanguage);
         r->nLanguage = 1;
       },
       0},
      {"exit", [](GuardRequest* r) { *r = Exit("F2B1"); }, 0},
      // Refused, with no change.
      {"another magic",
       [](GuardRequest* r) {
         *r = Message(kGuardState);
         r->magic = 0x324c564d;
       },
       EINVAL},
      {"unknown type", [](GuardRequest* r) { *r = Message(7); }, EINVAL},
      {"hello carrying a code",
       [](GuardRequest* r) {
         *r = Exit("F2B1");
         // Only the type changes, so the code text stays behind in a message that has no use for
         // it.
         r->type = kGuardHello;
       },
       EINVAL},
      {"reserved byte set",
       [](GuardRequest* r) {
         *r = Message(kGuardState);
         r->reserved[15] = 1;
       },
       EINVAL},
      {"state carrying a binding",
       [](GuardRequest* r) {
         *r = Save("192.168.1.1", "02-6C-3A-00-1B-2F");
         r->type = kGuardState;
       },
       EINVAL},
      {"save of another maker's MAC",
       [](GuardRequest* r) { *r = Save("192.168.1.1", "02-66-66-66-66-66"); },
       EINVAL},
      {"save of an address that is no address",
       [](GuardRequest* r) { *r = Save("0.0.0.0", "02-6C-3A-00-1B-2F"); },
       EINVAL},
      {"save with an IPv4 text not terminated in its room",
       [](GuardRequest* r) {
         *r = Save("192.168.1.1", "02-6C-3A-00-1B-2F");
         // Fills the terminator's place too, so a reader that looks for the end of the text would
         // run on into the next bytes.
         std::memset(r->szIp, '1', sizeof r->szIp);
       },
       EINVAL},
      {"bytes hidden after a text's terminator",
       [](GuardRequest* r) {
         *r = Save("192.168.1.1", "02-6C-3A-00-1B-2F");
         // The address has 11 characters and its terminator is at index 11, so index 14 lies
         // behind the text and string functions would never see it.
         r->szIp[14] = 'x';
       },
       EINVAL},
      {"language 2",
       [](GuardRequest* r) {
         *r = Message(kGuardLanguage);
         r->nLanguage = 2;
       },
       EINVAL},
      {"exit code of three characters",
       [](GuardRequest* r) { *r = Exit("F2B"); }, EINVAL},
      {"exit code with a blank", [](GuardRequest* r) { *r = Exit("F2 1"); },
       EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuardRequest sent;
    c.make(&sent);
    GuardRequest got;
    // A nonzero fill makes the comparison below fail for bytes the parser did not write; zeros
    // would hide them.
    std::memset(&got, 0x5a, sizeof got);
    EXPECT_EQ(ParseGuardRequest(&sent, sizeof sent, &got), c.nError);
    if (c.nError == 0) {
      EXPECT_EQ(std::memcmp(&got, &sent, sizeof got), 0);
    }
  }
  // Any other size, one byte more or less.
  unsigned char longer[kGuardMessageSize + 1] = {};
  GuardRequest got;
  // A wrong size has its own error, distinct from the EINVAL for bad content.
  EXPECT_EQ(ParseGuardRequest(longer, sizeof longer, &got), EMSGSIZE);
  EXPECT_EQ(ParseGuardRequest(longer, kGuardMessageSize - 1, &got), EMSGSIZE);
}

TEST(GuardChannel, WhoMayAskWhat) {
  const struct {
    uint32_t type;
    int bUserOpen;    // a user who is not an administrator, binding open
    int bUserLocked;  // the same user, binding locked by policy
  } cases[] = {
      {kGuardState, 1, 1},    {kGuardSave, 1, 0}, {kGuardSearch, 1, 0},
      {kGuardLanguage, 1, 0}, {kGuardExit, 1, 1}, {kGuardHello, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Only the type is filled in: a save without addresses must still get its answer here, since
    // permission does not depend on the content.
    const GuardRequest r = Message(c.type);
    // The second argument says whether the asker is an administrator, the third whether the
    // binding is locked. A save by a user thus gives 1 here and 0 on the next line.
    EXPECT_EQ(IsGuardRequestAllowed(r, 0, 0), c.bUserOpen);
    EXPECT_EQ(IsGuardRequestAllowed(r, 0, 1), c.bUserLocked);
    // An administrator may do everything, locked or not.
    EXPECT_EQ(IsGuardRequestAllowed(r, 1, 1), 1);
  }
}

}  // namespace
