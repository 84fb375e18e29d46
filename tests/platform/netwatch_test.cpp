// Which notifications make the guard look at the neighbour table, judged on
// messages recorded from the kernel (recorded_notifications.txt) and on cut
// and damaged copies of them.
#include "platform/linux/netlink/netwatch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const std::map<std::string, Bytes>& Recorded() {
  static const std::map<std::string, Bytes> recorded = [] {
    std::map<std::string, Bytes> all;
    std::ifstream in(MOVELINTH_RECORDINGS);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string name, hex;
      fields >> name >> hex;
      Bytes bytes;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(
            static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
      }
      all[name] = bytes;
    }
    return all;
  }();
  return recorded;
}

Bytes Message(const std::string& name) {
  const auto it = Recorded().find(name);
  EXPECT_NE(it, Recorded().end()) << name;
  return it == Recorded().end() ? Bytes() : it->second;
}

// The same neighbour message on another interface.
Bytes OnInterface(Bytes message, int ifindex) {
  std::memcpy(message.data() + NLMSG_HDRLEN + offsetof(ndmsg, ndm_ifindex),
              &ifindex, sizeof ifindex);
  return message;
}

// The same notification with another neighbour state (NUD_*).
Bytes InState(Bytes message, uint16_t state) {
  std::memcpy(message.data() + NLMSG_HDRLEN + offsetof(ndmsg, ndm_state),
              &state, sizeof state);
  return message;
}

constexpr uint8_t kSavedMac[6] = {0x02, 0x6c, 0x3a, 0x00, 0x00, 0x01};

class Filter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Recorded().empty())
        << "no recordings in " << MOVELINTH_RECORDINGS;
    filter_.SetGateway(inet_addr("10.77.9.1"), kSavedMac);
  }

  // One batch, each message read as a datagram of its own.
  bool NeedsCheck(const std::vector<Bytes>& datagrams) {
    filter_.Begin();
    for (const Bytes& d : datagrams) {
      // An exact-size copy, so that a read past its end is caught.
      const std::unique_ptr<uint8_t[]> copy(new uint8_t[d.size()]);
      std::memcpy(copy.get(), d.data(), d.size());
      filter_.Feed(copy.get(), d.size());
    }
    return filter_.NeedsCheck();
  }

  rtnl::ChangeFilter filter_;
};

TEST_F(Filter, OneNotification) {
  const struct {
    const char* name;
    bool check;
  } cases[] = {
      // The gateway's address, on any change but to the saved MAC.
      {"gateway-right-static", false},
      {"gateway-forged-static", true},
      {"gateway-failed", true},  // no MAC: an incomplete row counts as foreign
      {"gateway-deleted", true},
      // Other addresses, in any family: nothing to do.
      {"other-address-stale", false},
      {"other-address-deleted", false},
      {"ipv6-deleted-1", false},
      // Links and addresses: the adapters may have changed.
      {"link-down", true},
      {"link-up", true},
      {"link-up-carrier", true},
      {"address-added", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NeedsCheck({Message(c.name)}), c.check) << c.name;
  }
}

TEST_F(Filter, TheLastWordPerInterfaceCounts) {
  const Bytes right = Message("gateway-right-static");
  const Bytes forged = Message("gateway-forged-static");
  const Bytes failed = Message("gateway-failed");
  const Bytes deleted = Message("gateway-deleted");
  const Bytes other = Message("other-address-stale");
  const struct {
    const char* what;
    std::vector<Bytes> batch;
    bool check;
  } cases[] = {
      // The guard's own repair: no work, so repairs do not feed on
      // themselves.
      {"repair", {failed, deleted, right}, false},
      {"forged, then repaired", {forged, deleted, right}, false},
      {"right, then deleted", {right, deleted}, true},
      {"right, then forged", {right, forged}, true},
      {"forged, then other addresses", {forged, other, other}, true},
      {"other addresses only",
       {other, Message("other-address-deleted"), Message("ipv6-deleted-2")},
       false},
      // A right entry on one interface does not excuse a forged one on
      // another.
      {"forged on another interface", {OnInterface(forged, 3), right}, true},
      {"right on two interfaces", {OnInterface(right, 3), right}, false},
      // The saved MAC learnt again by the system is open to the next forged
      // reply: the check makes it static.
      {"right MAC, learnt dynamically", {InState(right, NUD_REACHABLE)}, true},
      {"right MAC, gone stale", {right, InState(right, NUD_STALE)}, true},
      {"link change among right entries",
       {right, Message("link-up"), right},
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NeedsCheck(c.batch), c.check) << c.what;
  }
}

TEST_F(Filter, MessagesPackedInOneDatagram) {
  Bytes packed;
  for (const char* name : {"gateway-deleted", "gateway-right-static"}) {
    const Bytes m = Message(name);
    packed.insert(packed.end(), m.begin(), m.end());
    packed.resize(NLMSG_ALIGN(packed.size()), 0);
  }
  EXPECT_FALSE(NeedsCheck({packed}));
  const Bytes forged = Message("gateway-forged-static");
  packed.insert(packed.end(), forged.begin(), forged.end());
  EXPECT_TRUE(NeedsCheck({packed}));
}

TEST_F(Filter, EachBatchStandsAlone) {
  EXPECT_TRUE(NeedsCheck({Message("gateway-forged-static")}));
  EXPECT_FALSE(NeedsCheck({Message("other-address-stale")}));
  filter_.Begin();
  filter_.Overrun();
  EXPECT_TRUE(filter_.NeedsCheck());
  EXPECT_FALSE(NeedsCheck({}));
}

TEST_F(Filter, AnotherSavedBinding) {
  const Bytes other = Message("other-address-stale");
  const uint8_t its_mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  filter_.SetGateway(inet_addr("10.77.9.50"), its_mac);
  EXPECT_FALSE(NeedsCheck({InState(other, NUD_PERMANENT)}));
  EXPECT_TRUE(NeedsCheck({other}));  // right MAC, but not the static entry
  EXPECT_TRUE(NeedsCheck({Message("other-address-deleted")}));
  filter_.SetGateway(inet_addr("10.77.9.50"), kSavedMac);
  EXPECT_TRUE(NeedsCheck({other}));
  EXPECT_FALSE(NeedsCheck({Message("gateway-forged-static")}));
}

// A message that cannot be read in full may have been about the gateway:
// the table is looked at rather than trusting what was read.
TEST_F(Filter, CutOrDamagedMessagesAskForACheck) {
  for (const auto& [name, bytes] : Recorded()) {
    for (size_t n = 1; n < bytes.size(); ++n) {
      const Bytes cut(bytes.begin(), bytes.begin() + n);
      EXPECT_TRUE(NeedsCheck({cut})) << name << " cut to " << n;
    }
  }

  const Bytes right = Message("gateway-right-static");
  auto damaged = [&right](size_t offset, std::vector<uint8_t> with) {
    Bytes b = right;
    std::copy(with.begin(), with.end(), b.begin() + offset);
    return b;
  };
  const size_t first_attr = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ndmsg));
  const struct {
    const char* what;
    Bytes message;
  } cases[] = {
      {"length below the netlink header", damaged(0, {8, 0, 0, 0})},
      {"length below the neighbour header", damaged(0, {20, 0, 0, 0})},
      {"length beyond the datagram", damaged(0, {0x4d, 0, 0, 0})},
      {"first attribute longer than the message",
       damaged(first_attr, {0xff, 0x00})},
      {"first attribute shorter than its header",
       damaged(first_attr, {0x02, 0x00})},
      {"address of the wrong size", damaged(first_attr, {0x06, 0x00})},
      {"zeros", Bytes(16, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(NeedsCheck({c.message})) << c.what;
  }
}

}  // namespace
