// The service's check of a window program's request on arbitrary messages:
// it reads nothing beyond the message, and what it accepts is a message the
// window program can send, by rules restated here: one message's size, the
// magic, a known type, every byte of a text after its terminator zero, the
// reserved bytes zero, and only the fields of its type set.
//
// Input: the message as the service receives it.
#include <errno.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/guard_channel.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// The text's length when it ends within the field and nothing follows.
int CleanLength(const char* field, size_t room) {
  size_t n = 0;
  while (n < room && field[n] != '\0') ++n;
  if (n == room) return -1;
  for (size_t i = n; i < room; ++i) {
    if (field[i] != '\0') return -1;
  }
  return static_cast<int>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so that a read past it shows.
  std::vector<uint8_t> message(data, data + size);
  GuardRequest request;
  std::memset(&request, 0xa5, sizeof request);
  const int error = ParseGuardRequest(
      message.empty() ? nullptr : message.data(), message.size(), &request);
  if (size != kGuardMessageSize) {
    Require(error == EMSGSIZE);
    return 0;
  }
  Require(error == 0 || error == EINVAL);
  if (error != 0) return 0;
  // Accepted: the request is the message, byte for byte.
  Require(std::memcmp(&request, message.data(), sizeof request) == 0);
  Require(request.magic == kGuardMagic);
  for (uint8_t b : request.reserved) Require(b == 0);
  const int nIp = CleanLength(request.szIp, sizeof request.szIp);
  const int nMac = CleanLength(request.szMac, sizeof request.szMac);
  const int nCode = CleanLength(request.szCode, sizeof request.szCode);
  Require(nIp >= 0 && nMac >= 0 && nCode >= 0);
  switch (request.type) {
    case kGuardState:
    case kGuardHello:
    case kGuardSearch:
      Require(nIp == 0 && nMac == 0 && nCode == 0 && request.nLanguage == 0);
      break;
    case kGuardSave:
      // A MAC text is always 17 characters, of the vendor prefix.
      Require(nIp > 0 && nMac == 17 && nCode == 0 && request.nLanguage == 0);
      Require(std::strncmp(request.szMac, "02-6C-3A", 8) == 0 ||
              std::strncmp(request.szMac, "02-6c-3a", 8) == 0);
      break;
    case kGuardLanguage:
      Require(nIp == 0 && nMac == 0 && nCode == 0 && request.nLanguage <= 1);
      break;
    case kGuardExit:
      Require(nIp == 0 && nMac == 0 && nCode == 4 && request.nLanguage == 0);
      break;
    default:
      Require(false);
  }
  return 0;
}
