// A small LAN in network namespaces, for tests against the real kernel.
//
//   host (code under test)        gateway                     attacker
//   lo
//   h0 10.77.1.2/24 ------------- g0 -+- br0 10.77.1.1/24
//      default via 10.77.1.1          |  02:6c:3a:00:00:01
//                                 ga -+-------------------------- a0 10.77.1.66
//   h1 10.77.2.2/24 ------------- g1 10.77.2.1/24
//   h2 (no address) ------------- g2
//   h3 10.77.3.2/24, ARP off ---- g3
//
// The test body runs inside the host namespace; all namespaces vanish with
// the fixture, or with the process should it die.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/iphlp.h"
#include "tests/kernel/netns_lab.h"

// Runs `body` in a child process, for what must not touch this process
// (giving up rights for good): the child fills `out`, which comes back
// through a pipe.  false when the child could not be started or reaped, or
// did not hand back all of `out`.
template <typename T, size_t N, typename Body>
bool ReportFromChild(T (&out)[N], Body body) {
  int results[2];
  if (pipe(results) != 0) return false;
  const pid_t child = fork();
  if (child < 0) {
    close(results[0]);
    close(results[1]);
    return false;
  }
  if (child == 0) {
    close(results[0]);
    body(out);
    const bool written = write(results[1], out, sizeof(out)) == sizeof(out);
    _exit(written ? 0 : 1);
  }
  close(results[1]);
  const ssize_t got = read(results[0], out, sizeof(out));
  close(results[0]);
  int status = 0;
  return waitpid(child, &status, 0) == child &&
         got == static_cast<ssize_t>(sizeof(out));
}

class GatewayLan : public ::testing::Test {
 protected:
  static constexpr char kGatewayIp[] = "10.77.1.1";
  static constexpr char kGatewayMacText[] = "02-6c-3a-00-00-01";
  static constexpr uint8_t kGatewayMac[6] = {0x02, 0x6c, 0x3a,
                                             0x00, 0x00, 0x01};
  static constexpr char kHostIp[] = "10.77.1.2";
  static constexpr uint8_t kH0Mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0xa0};
  static constexpr uint8_t kAttackerMac[6] = {0x02, 0x66, 0x66,
                                              0x66, 0x66, 0x66};

  void SetUp() override;
  void TearDown() override;

  netns_lab::Netns& host() { return *host_; }
  netns_lab::Netns& attacker() { return *attacker_; }
  netns_lab::Netns& gateway() { return *gateway_; }

  // Runs `ip -batch` commands in the host namespace; fails the test when one
  // fails.
  void HostIp(const std::string& commands);

  // The interface index of a host interface.
  DWORD Index(const char* name);

  // The neighbour table through the provider's two-call protocol.
  std::vector<MIB_IPNETROW> NeighbourRows();
  // The rows for one IPv4 text.
  std::vector<MIB_IPNETROW> RowsFor(const char* ip);

  // Polls `done` until it holds or `limit` passes, running `nudge` between
  // polls.  Deadlines are generous: they only bound a failing test.
  static bool WaitFor(const std::function<bool()>& done,
                      const std::function<void()>& nudge,
                      std::chrono::seconds limit = std::chrono::seconds(20));

 private:
  std::unique_ptr<netns_lab::Netns> host_;
  std::unique_ptr<netns_lab::Netns> gateway_;
  std::unique_ptr<netns_lab::Netns> attacker_;
  std::unique_ptr<netns_lab::Enter> inside_;
};

// Reads the MAC bytes of a row as a std::vector for readable comparisons.
std::vector<uint8_t> MacOf(const MIB_IPNETROW& row);
std::vector<uint8_t> Mac(const uint8_t (&bytes)[6]);
