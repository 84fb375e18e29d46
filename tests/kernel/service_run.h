// The system service as its unit starts it, for the kernel tests: a user of
// its own (nobody here, as a system user of the service's own would be),
// CAP_NET_ADMIN as its one ambient and bounding capability, no new
// privileges, no window program anywhere; its binding's file, state and
// socket in a folder of the test's own.
#pragma once

#include <sys/types.h>

#include <string>

namespace service_run {

// The unit's user.
constexpr uid_t kUid = 65534;

// A folder as systemd gives the service: the configuration readable by all,
// "run/" the service user's.  "" when it could not be made.
std::string MakeFolder();

// dir/cfg.ini with text: the service's own file (it writes a Save in place).
bool WriteConfig(const std::string& dir, const std::string& text);

// Starts the service on dir's files in the calling thread's network
// namespace; its process id, or -1.
pid_t Start(const std::string& dir);

// Sends signo to the service and waits for its end; the wait status.
int Stop(pid_t pid, int signo);

}  // namespace service_run
