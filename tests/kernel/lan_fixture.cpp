#include "tests/kernel/lan_fixture.h"

#include <net/if.h>

#include <cstdlib>
#include <thread>

namespace {

// Whether namespaces can be used at all is settled once per run.
const std::string& WhyUnavailable() {
  static const std::string why = netns_lab::WhyUnavailable();
  return why;
}

}  // namespace

void GatewayLan::SetUp() {
  if (!WhyUnavailable().empty()) GTEST_SKIP() << WhyUnavailable();
  host_ = std::make_unique<netns_lab::Netns>("kernel", "host");
  gateway_ = std::make_unique<netns_lab::Netns>("kernel", "gateway");
  attacker_ = std::make_unique<netns_lab::Netns>("kernel", "attacker");
  for (const auto* ns : {host_.get(), gateway_.get(), attacker_.get()}) {
    ASSERT_TRUE(ns->ok()) << ns->error();
  }
  const std::string& h = host_->name();
  ASSERT_TRUE(
      gateway_->Ip("link set lo up\n"
                   "link add br0 type bridge\n"
                   "link set br0 address 02:6c:3a:00:00:01\n"
                   "link add g0 type veth peer name h0 netns " +
                   h +
                   "\n"
                   "link add ga type veth peer name a0 netns " +
                   attacker_->name() +
                   "\n"
                   "link add g1 type veth peer name h1 netns " +
                   h +
                   "\n"
                   "link add g2 type veth peer name h2 netns " +
                   h +
                   "\n"
                   "link add g3 type veth peer name h3 netns " +
                   h +
                   "\n"
                   "link set g0 master br0\n"
                   "link set ga master br0\n"
                   "addr add 10.77.1.1/24 dev br0\n"
                   "addr add 10.77.2.1/24 dev g1\n"
                   // beyond the LAN: where a discovery probe is aimed
                   "addr add 198.18.0.53/32 dev lo\n"
                   "link set br0 up\n"
                   "link set g0 up\n"
                   "link set ga up\n"
                   "link set g1 up\n"
                   "link set g2 up\n"
                   "link set g3 up\n"))
      << gateway_->error();
  ASSERT_TRUE(
      host_->Ip("link set lo up\n"
                "link set h0 address 02:00:00:00:00:a0\n"
                "link set h1 address 02:00:00:00:00:a1\n"
                "link set h2 address 02:00:00:00:00:a2\n"
                "link set h3 address 02:00:00:00:00:a3\n"
                "link set h3 arp off\n"
                "addr add 10.77.1.2/24 dev h0\n"
                "addr add 10.77.2.2/24 dev h1\n"
                "addr add 10.77.3.2/24 dev h3\n"
                "link set h0 up\n"
                "link set h1 up\n"
                "link set h2 up\n"
                "link set h3 up\n"
                "route add default via 10.77.1.1 dev h0\n"))
      << host_->error();
  ASSERT_TRUE(
      attacker_->Ip("link set lo up\n"
                    "link set a0 address 02:66:66:66:66:66\n"
                    "addr add 10.77.1.66/24 dev a0\n"
                    "link set a0 up\n"))
      << attacker_->error();
  for (auto* ns : {host_.get(), gateway_.get(), attacker_.get()}) {
    ns->Detach();
  }
  inside_ = std::make_unique<netns_lab::Enter>(*host_);
  ASSERT_TRUE(inside_->ok()) << "cannot enter the host namespace";
}

void GatewayLan::TearDown() {
  inside_.reset();
  attacker_.reset();
  gateway_.reset();
  host_.reset();
}

void GatewayLan::HostIp(const std::string& commands) {
  // The test runs inside the host namespace already; `ip` inherits it.
  std::string output;
  ASSERT_EQ(netns_lab::Run({"ip", "-batch", "-"}, commands, &output), 0)
      << output;
}

DWORD GatewayLan::Index(const char* name) {
  const unsigned int index = if_nametoindex(name);
  EXPECT_NE(index, 0u) << name;
  return index;
}

std::vector<MIB_IPNETROW> GatewayLan::NeighbourRows() {
  ULONG size = 0;
  if (GetIpNetTable(nullptr, &size, FALSE) == NO_ERROR) {
    ADD_FAILURE() << "size query of the neighbour table gave 0";
    return {};
  }
  std::vector<char> buffer(size);
  auto* table = reinterpret_cast<MIB_IPNETTABLE*>(buffer.data());
  const DWORD result = GetIpNetTable(table, &size, FALSE);
  if (result != NO_ERROR) {
    ADD_FAILURE() << "GetIpNetTable gave " << result;
    return {};
  }
  return std::vector<MIB_IPNETROW>(table->table,
                                   table->table + table->dwNumEntries);
}

std::vector<MIB_IPNETROW> GatewayLan::RowsFor(const char* ip) {
  std::vector<MIB_IPNETROW> rows;
  for (const MIB_IPNETROW& row : NeighbourRows()) {
    if (row.dwAddr == inet_addr(ip)) rows.push_back(row);
  }
  return rows;
}

bool GatewayLan::WaitFor(const std::function<bool()>& done,
                         const std::function<void()>& nudge,
                         std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    nudge();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<uint8_t> MacOf(const MIB_IPNETROW& row) {
  return std::vector<uint8_t>(row.bPhysAddr, row.bPhysAddr + 6);
}

std::vector<uint8_t> Mac(const uint8_t (&bytes)[6]) {
  return std::vector<uint8_t>(bytes, bytes + 6);
}
