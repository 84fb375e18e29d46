// The right to change the neighbour table as the kernel grants it: the
// rights service follows CAP_NET_ADMIN in the effective set, and without it
// the engine's changes are refused, remembered, and change nothing.
#include "platform/rights.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/kernel/lan_fixture.h"

namespace {

// Clears CAP_NET_ADMIN from the calling thread's effective set, keeping it
// permitted.  true when done.
bool DropNetAdminFromEffective() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

TEST_F(GatewayLan, RightFollowsTheEffectiveCapability) {
  // A forged entry planted before the program starts.
  HostIp(
      "neigh replace 10.77.1.1 dev h0 lladdr 02:66:66:66:66:66 nud "
      "permanent\n");
  const struct {
    const char* name;
    bool bDrop;
    int nRight;
    int nDenied;
    bool bRepaired;
  } cases[] = {
      // Dropped first: the forged entry must still be there for the next.
      {"CAP_NET_ADMIN not effective", true, 0, 1, false},
      {"CAP_NET_ADMIN effective", false, 1, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int out[2] = {-1, -1};
    ASSERT_TRUE(ReportFromChild(out, [&c](int(&report)[2]) {
      if (!c.bDrop || DropNetAdminFromEffective()) {
        report[0] = CanChangeNeighbourTable();
        ForgetNeighbourChangeDenied();
        ApplyGatewayBinding(kGatewayIp, kGatewayMacText);
        report[1] = WasNeighbourChangeDenied();
      }
    }));
    EXPECT_EQ(out[0], c.nRight);
    EXPECT_EQ(out[1], c.nDenied);
    // The forged entry sits on h0; the guard's entries go on every active
    // adapter.
    std::vector<MIB_IPNETROW> onH0;
    for (const auto& row : RowsFor(kGatewayIp)) {
      if (row.dwIndex == Index("h0")) onH0.push_back(row);
    }
    ASSERT_EQ(onH0.size(), 1u);
    EXPECT_EQ(MacOf(onH0[0]),
              c.bRepaired ? Mac(kGatewayMac) : Mac(kAttackerMac));
  }
}

}  // namespace
