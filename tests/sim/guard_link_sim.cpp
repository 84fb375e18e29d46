/*
 * Hands each guard request by direct call to the service object a test has put in the shared link,
 * or gives back an error number when there is none or the line is set to fail.
 */
#include "tests/sim/guard_link_sim.h"

#include <cerrno>

#include "service/guard_service.h"

namespace sim {

GuardLink& Link() {
  static GuardLink link;
  return link;
}

void ResetLink() { Link() = GuardLink(); }

}  // namespace sim

void SetGuardLinkAddress(const char*) {}

int CallGuardService(const GuardRequest& request, GuardAnswer* pAnswer) {
  sim::GuardLink& link = sim::Link();
  if (link.pService == nullptr) return ENOENT;
  if (link.nError != 0) return link.nError;
  // The message goes through the service's own check, as over the socket.
  GuardRequest checked;
  const int error = ParseGuardRequest(&request, sizeof request, &checked);
  // Recorded whatever the check said, so refused requests are listed too.
  link.requests.push_back(request.type);
  *pAnswer = error != 0 ? link.pService->Refuse(error)
                        : link.pService->Handle(checked, link.bCallerIsAdmin);
  return 0;
}
