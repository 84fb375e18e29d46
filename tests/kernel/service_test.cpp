// The system service against the real kernel, started as its unit starts
// it: a user that is not root, with CAP_NET_ADMIN alone (ambient and
// bounding set), and no window program anywhere.

#include <arpa/inet.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/guard_channel.h"
#include "platform/guard_link.h"
#include "tests/kernel/arp_forge.h"
#include "tests/kernel/lan_fixture.h"
#include "tests/kernel/service_run.h"

namespace {

class Service : public GatewayLan {
 protected:
  void SetUp() override {
    GatewayLan::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dir_ = service_run::MakeFolder();
    ASSERT_FALSE(dir_.empty());
    WriteConfig(kGatewayMacText);
  }

  void TearDown() override {
    if (pid_ > 0) Kill(SIGKILL);
    // Everything the service made, a temporary file that a kill cut short
    // included.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    GatewayLan::TearDown();
  }

  // The binding's file.
  void WriteConfig(const char* mac) {
    ASSERT_TRUE(service_run::WriteConfig(
        dir_, std::string("[Data]\nIP=") + kGatewayIp + "\nMAC=" + mac + "\n"));
  }

  void StartService() {
    pid_ = service_run::Start(dir_);
    ASSERT_GE(pid_, 0);
  }

  // Sends the signal and waits for the service to end; its exit status.
  int Kill(int signo) {
    const int status = service_run::Stop(pid_, signo);
    pid_ = -1;
    return status;
  }

  // Exactly one permanent row with `mac` for the gateway on each active
  // adapter (h0, h1), and no other row for the address there.
  bool GuardedWith(const std::vector<uint8_t>& mac) {
    std::vector<DWORD> guarded;
    for (const MIB_IPNETROW& row : RowsFor(kGatewayIp)) {
      if (row.dwIndex != Index("h0") && row.dwIndex != Index("h1")) continue;
      if (row.dwType != MIB_IPNET_TYPE_STATIC || MacOf(row) != mac) {
        return false;
      }
      guarded.push_back(row.dwIndex);
    }
    return guarded.size() == 2;
  }

  // Whether any permanent row for the gateway holds `mac`.
  bool AnyStaticWith(const std::vector<uint8_t>& mac) {
    for (const MIB_IPNETROW& row : RowsFor(kGatewayIp)) {
      if (row.dwType == MIB_IPNET_TYPE_STATIC && MacOf(row) == mac) {
        return true;
      }
    }
    return false;
  }

  // One request over the channel from a process of `uid`; the answer, or
  // an answer with error -1 when none came.
  GuardAnswer Ask(uid_t uid, const GuardRequest& request) {
    GuardAnswer out[1];
    std::memset(out, 0, sizeof out);
    out[0].error = -1;
    const std::string path = dir_ + "/run/guard.sock";
    EXPECT_TRUE(ReportFromChild(out, [&](GuardAnswer(&answer)[1]) {
      if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) {
        return;
      }
      const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
          send(fd, &request, sizeof request, 0) != sizeof request ||
          recv(fd, &answer[0], sizeof answer[0], 0) != sizeof answer[0]) {
        answer[0].error = -1;
      }
      close(fd);
    }));
    return out[0];
  }

  // One request through the window program's own line, from a process of
  // `uid`: the line's result and the answer.
  struct Called {
    int error;
    GuardAnswer answer;
  };
  Called Call(uid_t uid, const GuardRequest& request,
              const std::string& path = "") {
    Called out[1];
    std::memset(out, 0, sizeof out);
    out[0].error = -1;
    const std::string address = path.empty() ? dir_ + "/run/guard.sock" : path;
    EXPECT_TRUE(ReportFromChild(out, [&](Called(&called)[1]) {
      if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) {
        return;
      }
      SetGuardLinkAddress(address.c_str());
      called[0].error = CallGuardService(request, &called[0].answer);
    }));
    return out[0];
  }

  // Waits until the service answers over its channel that it guards: by
  // then it has applied its binding and written down what it applied.
  bool Ready() {
    return WaitFor(
        [&] {
          const GuardAnswer a = Ask(0, Request(kGuardState));
          return a.error == 0 && (a.flags & kGuarding) != 0;
        },
        [] {});
  }

  static GuardRequest Request(uint32_t type, const char* mac = "",
                              const char* code = "") {
    GuardRequest r;
    std::memset(&r, 0, sizeof r);
    r.magic = kGuardMagic;
    r.type = type;
    if (*mac != '\0') {
      std::snprintf(r.szIp, sizeof r.szIp, "%s", kGatewayIp);
      std::snprintf(r.szMac, sizeof r.szMac, "%s", mac);
    }
    std::snprintf(r.szCode, sizeof r.szCode, "%s", code);
    return r;
  }

  std::string Config() const {
    std::ifstream in(dir_ + "/cfg.ini");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::vector<uint8_t> GatewayMac() const {
    return {kGatewayMac, kGatewayMac + 6};
  }

  std::string dir_;
  pid_t pid_ = -1;
};

// Every kind of tampering is repaired with no window program running.
TEST_F(Service, GuardsWithoutAWindowProgram) {
  StartService();
  ASSERT_TRUE(WaitFor([&] { return GuardedWith(GatewayMac()); }, [] {}))
      << "the service never applied its binding";
  const struct {
    const char* name;
    std::function<void()> tamper;
  } attacks[] = {
      {"forged ARP reply",
       [&] {
         netns_lab::Enter inside(attacker());
         std::string error;
         arp_forge::SendReply("a0", kAttackerMac, inet_addr(kGatewayIp), kH0Mac,
                              inet_addr(kHostIp), &error);
       }},
      {"ip neigh replace",
       [&] {
         HostIp(
             "neigh replace 10.77.1.1 dev h0 lladdr 02:66:66:66:66:66 "
             "nud reachable\n");
       }},
      {"ip neigh del", [&] { HostIp("neigh del 10.77.1.1 dev h0\n"); }},
  };
  for (const auto& a : attacks) {
    SCOPED_TRACE(a.name);
    a.tamper();
    EXPECT_TRUE(WaitFor([&] { return GuardedWith(GatewayMac()); }, [] {}));
  }
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "the service ended";
}

// SIGTERM takes the service's own entries away and nothing else.
TEST_F(Service, StopRemovesOnlyItsOwnEntries) {
  // Someone else's permanent entries: another address, and the gateway's
  // address on an interface that is no active adapter.
  HostIp(
      "neigh add 10.77.2.1 dev h1 lladdr 02:6c:3a:00:00:07 nud permanent\n"
      "neigh add 10.77.1.1 dev h2 lladdr 02:6c:3a:00:00:09 nud permanent\n");
  StartService();
  ASSERT_TRUE(WaitFor([&] { return GuardedWith(GatewayMac()); }, [] {}));
  const int status = Kill(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(AnyStaticWith(GatewayMac()));
  EXPECT_EQ(RowsFor("10.77.2.1").size(), 1u);
  const auto rows = RowsFor(kGatewayIp);
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const auto& row) {
    return row.dwIndex == Index("h2") && row.dwType == MIB_IPNET_TYPE_STATIC;
  }));
}

// After SIGKILL the next start puts the table right: the same binding is
// guarded again, and a binding taken away meanwhile leaves nothing behind.
TEST_F(Service, StartAfterSigkillLeavesTheTableRight) {
  StartService();
  ASSERT_TRUE(Ready());
  ASSERT_TRUE(GuardedWith(GatewayMac()));
  Kill(SIGKILL);
  EXPECT_TRUE(AnyStaticWith(GatewayMac()));  // nobody cleaned up

  StartService();
  ASSERT_TRUE(Ready());
  EXPECT_TRUE(GuardedWith(GatewayMac()));
  Kill(SIGKILL);

  std::ofstream(dir_ + "/cfg.ini") << "[Data]\n";
  StartService();
  EXPECT_TRUE(WaitFor([&] { return !AnyStaticWith(GatewayMac()); }, [] {}));
}

// The window programs of every user reach the one guard through its
// channel; each request is judged by who sent it, never by what it says.
TEST_F(Service, ChannelDoesWhatEachUserMay) {
  const uid_t kUser = 1000;
  const std::vector<uint8_t> kOther = {0x02, 0x6c, 0x3a, 0x00, 0x00, 0x02};
  StartService();
  ASSERT_TRUE(WaitFor([&] { return GuardedWith(GatewayMac()); }, [] {}));
  ASSERT_TRUE(WaitFor(
      [&] { return Ask(kUser, Request(kGuardState)).error == 0; }, [] {}))
      << "the channel never answered";

  GuardAnswer a = Ask(kUser, Request(kGuardState));
  EXPECT_STREQ(a.szMac, kGatewayMacText);
  EXPECT_TRUE(a.flags & kGuarding);

  // A message the window program cannot send is refused, with no change.
  GuardRequest bad = Request(kGuardSave, "02-6c-3a-00-00-02");
  bad.reserved[0] = 1;
  EXPECT_EQ(Ask(kUser, bad).error, EINVAL);
  EXPECT_TRUE(GuardedWith(GatewayMac()));

  // A Save the service cannot store is not claimed as done.
  chown((dir_ + "/cfg.ini").c_str(), 0, 0);
  EXPECT_EQ(Ask(kUser, Request(kGuardSave, "02-6c-3a-00-00-02")).error, EIO);
  EXPECT_TRUE(GuardedWith(GatewayMac()));
  chown((dir_ + "/cfg.ini").c_str(), service_run::kUid, service_run::kUid);

  // A user's Save binds for the machine, by default.
  EXPECT_EQ(Ask(kUser, Request(kGuardSave, "02-6c-3a-00-00-02")).error, 0);
  EXPECT_TRUE(WaitFor([&] { return GuardedWith(kOther); }, [] {}));
  EXPECT_NE(Config().find("02-6c-3a-00-00-02"), std::string::npos);

  // Locked by the administrator: the user's Save is refused, root's taken.
  std::ofstream(dir_ + "/cfg.ini", std::ios::app)
      << "[Settings]\nLockBinding=1\n";
  a = Ask(kUser, Request(kGuardSave, kGatewayMacText));
  EXPECT_EQ(a.error, EPERM);
  EXPECT_TRUE(a.flags & kBindingLocked);
  EXPECT_TRUE(GuardedWith(kOther));
  EXPECT_EQ(Ask(0, Request(kGuardSave, kGatewayMacText)).error, 0);
  EXPECT_TRUE(WaitFor([&] { return GuardedWith(GatewayMac()); }, [] {}));

  // Exit only with the code: the last four digits of the MAC, backwards.
  EXPECT_EQ(Ask(kUser, Request(kGuardExit, "", "0000")).error, EACCES);
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "a wrong code ended it";
  EXPECT_TRUE(GuardedWith(GatewayMac()));
  EXPECT_EQ(Ask(kUser, Request(kGuardExit, "", "1000")).error, 0);
  // Stopped, with its entries gone; the service itself stays for the next
  // window program that starts, which brings the guard back.
  EXPECT_FALSE(AnyStaticWith(GatewayMac()));
  a = Ask(kUser, Request(kGuardState));
  EXPECT_EQ(a.error, 0);
  EXPECT_FALSE(a.flags & kGuarding);
  EXPECT_TRUE(a.flags & kStoppedByExit);
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "the service ended";
  EXPECT_EQ(Ask(kUser, Request(kGuardHello)).error, 0);
  EXPECT_TRUE(WaitFor([&] { return GuardedWith(GatewayMac()); }, [] {}));
}

// Two users' window programs, through the window's own line: both see the
// one guard, one's Save binds it for the machine, the administrator's lock
// and a wrong exit code are refused; a service that hangs or is not there
// is told apart from one that answers.
TEST_F(Service, WindowLinesOfTwoUsers) {
  const uid_t kAlice = 1000;
  const uid_t kBob = 1001;
  const std::vector<uint8_t> kOther = {0x02, 0x6c, 0x3a, 0x00, 0x00, 0x02};
  StartService();
  ASSERT_TRUE(Ready());

  for (uid_t uid : {kAlice, kBob}) {
    const Called c = Call(uid, Request(kGuardHello));
    EXPECT_EQ(c.error, 0);
    EXPECT_EQ(c.answer.error, 0);
    EXPECT_TRUE(c.answer.flags & kGuarding);
    EXPECT_STREQ(c.answer.szMac, kGatewayMacText);
  }
  Called c = Call(kBob, Request(kGuardSave, "02-6c-3a-00-00-02"));
  EXPECT_EQ(c.error, 0);
  EXPECT_EQ(c.answer.error, 0);
  EXPECT_TRUE(WaitFor([&] { return GuardedWith(kOther); }, [] {}));
  c = Call(kAlice, Request(kGuardState));
  EXPECT_STREQ(c.answer.szMac, "02-6c-3a-00-00-02");

  std::ofstream(dir_ + "/cfg.ini", std::ios::app)
      << "[Settings]\nLockBinding=1\n";
  c = Call(kAlice, Request(kGuardSave, kGatewayMacText));
  EXPECT_EQ(c.error, 0);
  EXPECT_EQ(c.answer.error, EPERM);
  c = Call(kAlice, Request(kGuardExit, "", "0000"));
  EXPECT_EQ(c.answer.error, EACCES);
  EXPECT_TRUE(GuardedWith(kOther));

  // A service that does not answer holds the window only for a while.
  kill(pid_, SIGSTOP);
  c = Call(kAlice, Request(kGuardState));
  kill(pid_, SIGCONT);
  EXPECT_EQ(c.error, ETIMEDOUT);
  EXPECT_EQ(Call(kAlice, Request(kGuardState), dir_ + "/run/none.sock").error,
            ENOENT);
  EXPECT_TRUE(GuardedWith(kOther));
}

}  // namespace
