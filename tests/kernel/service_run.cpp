/*
 * Runs the service as a child process under another user: MakeFolder's path goes to WriteConfig
 * and Start, and Start's pid to Stop, which reaps it.
 */
#include "tests/kernel/service_run.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace service_run {

std::string MakeFolder() {
  char dir[] = "/tmp/mvl-service-XXXXXX";
  if (mkdtemp(dir) == nullptr) return "";
  const std::string folder = dir;
  const std::string run = folder + "/run";
  // mkdtemp creates the folder with mode 0700, which would keep kUid from reaching anything
  // inside.
  if (chmod(dir, 0755) != 0 || mkdir(run.c_str(), 0755) != 0 ||
      chown(run.c_str(), kUid, kUid) != 0) {
    return "";
  }
  return folder;
}

bool WriteConfig(const std::string& dir, const std::string& text) {
  const std::string path = dir + "/cfg.ini";
  {
    std::ofstream out(path);
    out << text;
    if (!out) return false;
  }
  return chown(path.c_str(), kUid, kUid) == 0;
}

pid_t Start(const std::string& dir) {
  const std::string uid = std::to_string(kUid);
  const std::string config = dir + "/cfg.ini";
  const std::string state = dir + "/run/applied";
  const std::string socket = dir + "/run/guard.sock";
  const pid_t pid = fork();
  if (pid == 0) {
    // A capability must be inheritable to be ambient, and ambient ones survive the exec for a
    // non-root user.
    execlp("setpriv", "setpriv", "--reuid", uid.c_str(), "--regid", uid.c_str(),
           "--clear-groups", "--inh-caps=-all,+net_admin",
           "--ambient-caps=-all,+net_admin", "--bounding-set=-all,+net_admin",
           "--no-new-privs", "--", MOVELINTH_SERVICE, "--config",
           config.c_str(), "--state", state.c_str(), "--socket", socket.c_str(),
           nullptr);
    // Reached only when exec fails; _exit skips the exit handlers inherited from the parent.
    _exit(127);
  }
  return pid;
}

// Needs a positive pid: kill with -1, Start's failure value, signals every process the caller may
// signal.
int Stop(pid_t pid, int signo) {
  kill(pid, signo);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace service_run
