// The window's line of IPv6 state, over the simulated IPv6 seam: what it
// shows for each state of the guard's IPv6 side, in both languages.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/sim/ipv6_sim.h"
#include "tests/ui/window_fixture.h"

namespace {

class Ipv6Line : public WindowTest {
 protected:
  void TearDown() override {
    WindowTest::TearDown();
    sim::ResetIpv6();
  }
  void Tick() { m_dlg->OnTimer(TIMER_GUARD); }
};

TEST_F(Ipv6Line, ShowsTheStateOfTheIpv6Side) {
  sim::ResetIpv6();
  WriteConfig("[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-1B-2F\nLanguage=0\n");
  Start();
  Tick();
  // The simulated system gives no right to guard IPv6.
  EXPECT_EQ(Text(IDC_IPV6_STATE), "Not available");
  m_dlg->ApplyLanguage(1);
  EXPECT_EQ(Text(IDC_IPV6_STATE), "不可用");
  EXPECT_EQ(Text(IDC_IPV6_LABEL), "IPv6 网关:");
}

TEST_F(Ipv6Line, ShowsThePinnedRouterOrThatNoneIsAdvertised) {
  sim::ResetIpv6();
  sim::Ipv6().can = true;
  WriteConfig("[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-1B-2F\nLanguage=0\n");
  Start();
  Tick();
  EXPECT_EQ(Text(IDC_IPV6_STATE), "Not advertised");
  // The system learnt the gateway as router on the first active adapter.
  sim::Ipv6RouterEntry entry{7, {}, {0x02, 0x6C, 0x3A, 0x00, 0x1B, 0x2F}};
  entry.addr[0] = 0xfe;
  entry.addr[1] = 0x80;
  entry.addr[15] = 0x01;
  sim::Ipv6().routerEntries.push_back(entry);
  Tick();
  EXPECT_EQ(Text(IDC_IPV6_STATE), "fe80::1");
}

TEST_F(Ipv6Line, SaysOffWhenTurnedOff) {
  sim::ResetIpv6();
  sim::Ipv6().can = true;
  WriteConfig(
      "[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-1B-2F\nLanguage=0\n"
      "[Settings]\nIPv6=0\n");
  Start();
  Tick();
  EXPECT_EQ(Text(IDC_IPV6_STATE), "Off");
  EXPECT_FALSE(sim::Ipv6().filterMade);
}

}  // namespace
