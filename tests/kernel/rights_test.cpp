// The right to change the neighbour table as the kernel grants it: the
// rights service follows CAP_NET_ADMIN in the effective set of the helper
// that makes the changes, whatever the program itself holds, and without it
// the engine's changes are refused, remembered, and change nothing.
#include "platform/rights.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/linux/neigh/neigh_server.h"
#include "tests/kernel/lan_fixture.h"

namespace {

using neigh::HoldsNetAdmin;

TEST_F(GatewayLan, RightFollowsTheEffectiveCapability) {
  // A forged entry planted before the program starts.
  HostIp(
      "neigh replace 10.77.1.1 dev h0 lladdr 02:66:66:66:66:66 nud "
      "permanent\n");
  const struct {
    const char* name;
    bool bDrop;  // CAP_NET_ADMIN leaves the bounding set: no program
                 // started from now on can hold it, this one keeps it
    int nRight;
    int nDenied;
    bool bRepaired;
  } cases[] = {
      // Dropped first: the forged entry must still be there for the next.
      {"the helper cannot hold CAP_NET_ADMIN", true, 0, 1, false},
      {"the helper holds CAP_NET_ADMIN", false, 1, 0, true},
  };
  const DWORD h0 = Index("h0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int out[3] = {-1, -1, -1};
    ASSERT_TRUE(ReportFromChild(out, [&](int(&report)[3]) {
      if (!c.bDrop || prctl(PR_CAPBSET_DROP, CAP_NET_ADMIN, 0, 0, 0) == 0) {
        // The program's own capability does not count; only the helper's.
        if (!HoldsNetAdmin()) return;
        report[0] = CanChangeNeighbourTable();
        int nDenied = 0;
        ApplyGatewayBinding(kGatewayIp, kGatewayMacText, &nDenied);
        report[1] = nDenied;
        // Read before the child ends: the child's helper then takes back
        // what it made, as it does for any program that ends without
        // saying goodbye.  The forged entry sits on h0; the guard's entries
        // go on every active adapter.
        std::vector<MIB_IPNETROW> onH0;
        for (const auto& row : RowsFor(kGatewayIp)) {
          if (row.dwIndex == h0) onH0.push_back(row);
        }
        report[2] = onH0.size() != 1                     ? -1
                    : MacOf(onH0[0]) == Mac(kGatewayMac) ? 1
                                                         : 0;
      }
    }));
    EXPECT_EQ(out[0], c.nRight);
    EXPECT_EQ(out[1], c.nDenied);
    EXPECT_EQ(out[2], c.bRepaired ? 1 : 0);
  }
}

}  // namespace
