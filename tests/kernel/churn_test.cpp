// The provider and the guard while links come and go: the kernel marks a
// link or address dump that spans such a change as interrupted, and the
// provider must read it again rather than give up the tick or the flush.
#include <errno.h>
#include <linux/rtnetlink.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/linux/neigh/rtnl.h"
#include "tests/kernel/lan_fixture.h"

namespace {

class LinkChurn : public GatewayLan {
 protected:
  void SetUp() override {
    GatewayLan::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Enough links that a dump of them takes many reads, each a chance for
    // a change to land in between.
    std::string commands;
    for (int i = 0; i < kPairs; ++i) {
      commands += "link add mvv" + std::to_string(i) +
                  " type veth peer name mvw" + std::to_string(i) + "\n";
    }
    HostIp(commands);
  }

  void TearDown() override {
    StopChurn();
    GatewayLan::TearDown();
  }

  // A child process, in the host namespace like the test body, that adds
  // and removes one more veth pair for as long as it runs.
  void StartChurn() {
    churn_ = fork();
    ASSERT_GE(churn_, 0);
    if (churn_ == 0) {
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // ARP off from the start: the pair is never an adapter, so the
      // adapter list keeps its size and a tick's two calls agree on it.
      execlp("sh", "sh", "-c",
             "while :; do"
             " ip link add mvc0 arp off type veth peer name mvc1 arp off;"
             " ip link del mvc0; done",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(churn_, churn_);
  }

  // Ends the child and whatever `ip` it is running, by the child's process
  // group.
  void StopChurn() {
    if (churn_ <= 0) return;
    kill(-churn_, SIGKILL);
    kill(churn_, SIGKILL);
    int status = 0;
    waitpid(churn_, &status, 0);
    churn_ = -1;
  }

  static constexpr int kPairs = 120;
  pid_t churn_ = -1;
};

int IgnoreMessage(const nlmsghdr*, void*) { return MNL_CB_OK; }

// One plain link dump on a socket of its own: whether the kernel marked it
// as interrupted.
bool LinkDumpInterrupted() {
  rtnl::Channel channel;
  char buffer[rtnl::Channel::kRequestSize];
  return channel.Dump(rtnl::PutLinkRequest(buffer, 0), IgnoreMessage,
                      nullptr) == EINTR;
}

std::vector<DWORD> IndexesOf(const std::vector<MIB_IPNETROW>& rows) {
  std::vector<DWORD> indexes;
  for (const MIB_IPNETROW& row : rows) indexes.push_back(row.dwIndex);
  std::sort(indexes.begin(), indexes.end());
  return indexes;
}

// Stops a dump at its first message, as a callback that runs out of memory
// does.
int GiveUpAtOnce(const nlmsghdr*, void*) {
  errno = ECANCELED;
  return MNL_CB_ERROR;
}

// Gives up a link dump at its first message on the thread's channel.
int AbandonLinkDump() {
  char buffer[rtnl::Channel::kRequestSize];
  return rtnl::ThreadChannel()->Dump(rtnl::PutLinkRequest(buffer, 0),
                                     GiveUpAtOnce, nullptr);
}

// The number of interfaces through the provider's two-call protocol, or -1.
long InterfaceCount() {
  ULONG size = 0;
  if (GetIfTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER) return -1;
  std::vector<char> room(size);
  auto* table = reinterpret_cast<MIB_IFTABLE*>(room.data());
  if (GetIfTable(table, &size, FALSE) != NO_ERROR) return -1;
  return static_cast<long>(table->dwNumEntries);
}

// The provider keeps each thread's socket from one operation to the next.  A
// dump given up half-way leaves the rest of its answer queued on that socket,
// where it must not become the answer to the next operation: neither in the
// same process nor in its parent, when a child of fork() gave it up.
TEST_F(LinkChurn, TheRestOfAnAbandonedDumpAnswersNothing) {
  const long interfaces = InterfaceCount();
  ASSERT_GE(interfaces, 2 * kPairs);

  ASSERT_EQ(AbandonLinkDump(), ECANCELED);
  EXPECT_EQ(InterfaceCount(), interfaces) << "after a dump given up";

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(AbandonLinkDump() == ECANCELED ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(InterfaceCount(), interfaces) << "after a child gave up a dump";
}

TEST_F(LinkChurn, TickAndEndingSucceedWhileDumpsAreInterrupted) {
  std::vector<DWORD> active = {Index("h0"), Index("h1")};
  std::sort(active.begin(), active.end());
  ApplyGatewayBinding(kGatewayIp, kGatewayMacText);
  ASSERT_EQ(IndexesOf(RowsFor(kGatewayIp)), active);

  StartChurn();
  // The churn does interrupt dumps: without that, this test shows nothing.
  ASSERT_TRUE(WaitFor(
      LinkDumpInterrupted, [] {}, std::chrono::seconds(60)))
      << "no link dump was interrupted";

  // Ticks after tampering: each one must find the adapters and restore the
  // entries.  Every tick reads the adapter list, whose link and address
  // dumps are the ones the churn interrupts.
  for (int tick = 0; tick < 30; ++tick) {
    SCOPED_TRACE("tick " + std::to_string(tick));
    HostIp(
        "neigh del 10.77.1.1 dev h0\n"
        "neigh del 10.77.1.1 dev h1\n");
    ASSERT_TRUE(RowsFor(kGatewayIp).empty());
    CheckGatewayBinding(kGatewayIp, kGatewayMacText);
    const std::vector<MIB_IPNETROW> rows = RowsFor(kGatewayIp);
    ASSERT_EQ(IndexesOf(rows), active);
    for (const MIB_IPNETROW& row : rows) {
      EXPECT_EQ(row.dwType, static_cast<DWORD>(MIB_IPNET_TYPE_STATIC));
      EXPECT_EQ(MacOf(row), Mac(kGatewayMac));
    }
  }

  // The ending's deletion of the program's entries reads the neighbour
  // table, whose dumps the churn interrupts too: it must still leave no
  // static entry behind, in one call.
  for (int exit = 0; exit < 10; ++exit) {
    SCOPED_TRACE("exit " + std::to_string(exit));
    HostIp(
        "neigh replace 10.77.1.1 dev h0 lladdr 02:6c:3a:00:00:01 nud "
        "permanent\n"
        "neigh replace 10.77.1.1 dev h1 lladdr 02:6c:3a:00:00:01 nud "
        "permanent\n");
    DeleteStaticGatewayEntries(kGatewayIp, kGatewayMacText);
    ASSERT_TRUE(RowsFor(kGatewayIp).empty());
  }
}

}  // namespace
