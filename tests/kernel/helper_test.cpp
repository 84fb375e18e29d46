// The helper movelinth-neigh over its socket, as the program talks to it:
// every request it must refuse is refused with an answer and changes
// nothing; a valid create and delete work on the test LAN; and when the
// socket ends without a goodbye, the helper deletes what it created that
// is still there as it made it, and nothing else.
#include <arpa/inet.h>
#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/neigh/neigh_protocol.h"
#include "platform/linux/netlink/neigh_client.h"
#include "tests/kernel/lan_fixture.h"
#include "tests/settings/temp_dir.h"

namespace {

using neigh::NeighAnswer;
using neigh::NeighRequest;

// One helper started as the program starts it, beside this executable, in
// the test's host namespace.
class HelperChannel {
 public:
  explicit HelperChannel(const std::string& path = neigh_client::HelperPath()) {
    error_ = neigh_client::StartHelper(path, &pid_, &fd_);
  }
  ~HelperChannel() { End(); }

  int error() const { return error_; }

  // Sends raw bytes and reads the answer; false when none came.
  bool Send(const void* data, size_t size, NeighAnswer* answer) {
    if (send(fd_, data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
      return false;
    }
    return recv(fd_, answer, sizeof(*answer), 0) ==
           static_cast<ssize_t>(sizeof(*answer));
  }
  bool Ask(const NeighRequest& request, NeighAnswer* answer) {
    return Send(&request, sizeof(request), answer);
  }

  // Ends the helper, with a goodbye or by closing the socket alone, and
  // waits until it has ended; its exit status, or -1.
  int End(bool goodbye = true) {
    if (fd_ < 0) return -1;
    if (goodbye) {
      NeighRequest bye{};
      bye.type = neigh::kGoodbye;
      send(fd_, &bye, sizeof(bye), MSG_NOSIGNAL);
    }
    close(fd_);
    fd_ = -1;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int error_ = 0;
};

NeighRequest Request(uint32_t type, uint32_t ifindex, const char* ip,
                     std::vector<uint8_t> mac = {}) {
  NeighRequest r{};
  r.type = type;
  r.ifindex = ifindex;
  r.address = ip != nullptr ? inet_addr(ip) : 0;
  for (size_t i = 0; i < mac.size() && i < sizeof(r.mac); ++i)
    r.mac[i] = mac[i];
  return r;
}

const std::vector<uint8_t> kGw = {0x02, 0x6c, 0x3a, 0x00, 0x00, 0x01};

TEST_F(GatewayLan, HelperRefusesWhatNoGatewayBindingNeeds) {
  HelperChannel helper;
  ASSERT_EQ(helper.error(), 0) << std::strerror(helper.error());
  const DWORD h0 = Index("h0");
  HostIp("link add gone0 type veth peer name gone1\n");
  const DWORD gone = Index("gone0");
  HostIp("link del gone0\n");

  NeighRequest odd_reserved = Request(neigh::kCreate, h0, "10.77.1.1", kGw);
  odd_reserved.reserved[1] = 1;
  struct Case {
    const char* what;
    NeighRequest request;
    int error;
  };
  const Case cases[] = {
      {"unknown type", Request(9, h0, "10.77.1.1", kGw), EINVAL},
      {"type zero", Request(0, h0, "10.77.1.1", kGw), EINVAL},
      {"interface that does not exist",
       Request(neigh::kCreate, gone, "10.77.1.1", kGw), ENODEV},
      {"interface index 0", Request(neigh::kCreate, 0, "10.77.1.1", kGw),
       EINVAL},
      {"delete on an interface that does not exist",
       Request(neigh::kDelete, gone, "10.77.1.1"), ENODEV},
      {"address 0", Request(neigh::kCreate, h0, "0.0.0.0", kGw), EINVAL},
      {"broadcast", Request(neigh::kCreate, h0, "255.255.255.255", kGw),
       EINVAL},
      {"multicast", Request(neigh::kCreate, h0, "224.0.0.251", kGw), EINVAL},
      {"loopback", Request(neigh::kCreate, h0, "127.0.0.1", kGw), EINVAL},
      {"class E", Request(neigh::kCreate, h0, "240.0.0.1", kGw), EINVAL},
      {"delete of a loopback address", Request(neigh::kDelete, h0, "127.0.0.1"),
       EINVAL},
      {"zero MAC", Request(neigh::kCreate, h0, "10.77.1.1", {0, 0, 0, 0, 0, 0}),
       EINVAL},
      {"multicast MAC",
       Request(neigh::kCreate, h0, "10.77.1.1", {0x03, 0x6c, 0x3a, 0, 0, 1}),
       EINVAL},
      {"MAC of another maker",
       Request(neigh::kCreate, h0, "10.77.1.1", {0x02, 0x66, 0x66, 0, 0, 1}),
       EINVAL},
      {"delete carrying a MAC", Request(neigh::kDelete, h0, "10.77.1.1", kGw),
       EINVAL},
      {"rights carrying an address", Request(neigh::kRights, 0, "10.77.1.1"),
       EINVAL},
      {"reserved bytes not zero", odd_reserved, EINVAL},
      {"listening for a loopback address",
       Request(neigh::kAnswersBegin, 0, "127.0.0.1"), EINVAL},
      {"listening for the broadcast address",
       Request(neigh::kAnswersBegin, 0, "255.255.255.255"), EINVAL},
      {"listening on an interface",
       Request(neigh::kAnswersBegin, h0, "10.77.1.1"), EINVAL},
      {"listening carrying a MAC",
       Request(neigh::kAnswersBegin, 0, "10.77.1.1", kGw), EINVAL},
      {"end of listening for a multicast address",
       Request(neigh::kAnswersEnd, 0, "224.0.0.251"), EINVAL},
  };
  for (const Case& c : cases) {
    NeighAnswer answer{};
    ASSERT_TRUE(helper.Ask(c.request, &answer)) << c.what;
    EXPECT_EQ(answer.error, c.error) << c.what;
    EXPECT_EQ(answer.type, c.request.type) << c.what;
  }

  // Messages of another size than a request.
  const NeighRequest valid = Request(neigh::kCreate, h0, "10.77.1.1", kGw);
  char longer[sizeof(valid) + 4] = {};
  std::memcpy(longer, &valid, sizeof(valid));
  const struct {
    const char* what;
    size_t size;
  } sizes[] = {{"empty message", 0},
               {"one byte short", sizeof(valid) - 1},
               {"four bytes long", sizeof(longer)}};
  for (const auto& s : sizes) {
    NeighAnswer answer{};
    ASSERT_TRUE(helper.Send(longer, s.size, &answer)) << s.what;
    EXPECT_EQ(answer.error, EMSGSIZE) << s.what;
    EXPECT_EQ(answer.type, 0u) << s.what;
  }
  EXPECT_TRUE(RowsFor(kGatewayIp).empty()) << "a refused request changed it";
  for (const char* ip : {"0.0.0.0", "255.255.255.255", "224.0.0.251",
                         "127.0.0.1", "240.0.0.1"}) {
    for (const MIB_IPNETROW& row : RowsFor(ip)) {
      EXPECT_NE(row.dwType, static_cast<DWORD>(MIB_IPNET_TYPE_STATIC)) << ip;
    }
  }

  // A valid create and delete, and the rights the helper holds as root.
  NeighAnswer answer{};
  ASSERT_TRUE(helper.Ask(Request(neigh::kRights, 0, nullptr), &answer));
  EXPECT_EQ(answer.error, 0);
  EXPECT_EQ(answer.value, 1u);
  ASSERT_TRUE(helper.Ask(valid, &answer));
  EXPECT_EQ(answer.error, 0);
  auto rows = RowsFor(kGatewayIp);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].dwIndex, h0);
  EXPECT_EQ(rows[0].dwType, static_cast<DWORD>(MIB_IPNET_TYPE_STATIC));
  EXPECT_EQ(MacOf(rows[0]), Mac(kGatewayMac));
  ASSERT_TRUE(helper.Ask(Request(neigh::kDelete, h0, kGatewayIp), &answer));
  EXPECT_EQ(answer.error, 0);
  EXPECT_TRUE(RowsFor(kGatewayIp).empty());
  EXPECT_EQ(helper.End(), 0);
}

// The names of the firewall tables of the calling thread's namespace.
std::string FirewallTables() {
  std::string tables;
  if (netns_lab::Run({"nft", "list", "tables"}, "", &tables) != 0) {
    return "nft failed: " + tables;
  }
  return tables;
}

// Search's listening is the helper's only firewall table, and it does not
// outlast its bound: a listening that the program never ends (it hung, or
// was killed) ends by itself, and a helper that ends takes it along.
TEST_F(GatewayLan, HelperListensForABoundedTime) {
  const struct {
    const char* name;
    bool bEndHelper;  // else wait for the bound
  } cases[] = {{"never ended", false}, {"helper gone", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HelperChannel helper;
    ASSERT_EQ(helper.error(), 0);
    NeighAnswer answer{};
    ASSERT_TRUE(
        helper.Ask(Request(neigh::kAnswersBegin, 0, kGatewayIp), &answer));
    ASSERT_EQ(answer.error, 0) << std::strerror(answer.error);
    EXPECT_EQ(answer.value, 1u);
    EXPECT_NE(FirewallTables().find("table arp movelinth_search_"),
              std::string::npos)
        << FirewallTables();
    if (c.bEndHelper) {
      EXPECT_EQ(helper.End(false), 0);
    }
    EXPECT_TRUE(WaitFor(
        [] { return FirewallTables().find("movelinth") == std::string::npos; },
        [] { usleep(50 * 1000); }))
        << FirewallTables();
    if (!c.bEndHelper) {
      // What comes after the bound hears nothing: the listening is over.
      ASSERT_TRUE(
          helper.Ask(Request(neigh::kAnswersEnd, 0, kGatewayIp), &answer));
      EXPECT_EQ(answer.error, 0);
      EXPECT_EQ(answer.value, 0u);
      EXPECT_EQ(helper.End(), 0);
    }
  }
}

// What an ending leaves: after a goodbye, everything; without one, only
// what the helper did not make as it is now (another MAC since, another
// address, an entry it deleted again and someone else made anew).
TEST_F(GatewayLan, HelperCleansUpOnlyAfterAnEndingWithoutGoodbye) {
  const DWORD h0 = Index("h0");
  const DWORD h1 = Index("h1");
  const struct {
    const char* name;
    bool goodbye;
    size_t left;
  } cases[] = {{"goodbye", true, 4}, {"socket closed alone", false, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostIp("neigh flush all nud permanent\n");
    HelperChannel helper;
    ASSERT_EQ(helper.error(), 0);
    NeighAnswer answer{};
    for (const NeighRequest& r :
         {Request(neigh::kCreate, h0, "10.77.1.1", kGw),
          Request(neigh::kCreate, h1, "10.77.1.1", kGw),
          Request(neigh::kCreate, h0, "10.77.1.50", kGw)}) {
      ASSERT_TRUE(helper.Ask(r, &answer));
      ASSERT_EQ(answer.error, 0);
    }
    // Changed by someone else since: stays.
    HostIp(
        "neigh replace 10.77.1.50 dev h0 lladdr 02:6c:3a:00:00:99 nud "
        "permanent\n"
        // Never the helper's: stays.
        "neigh add 10.77.1.60 dev h0 lladdr 02:6c:3a:00:00:01 nud "
        "permanent\n");
    EXPECT_EQ(helper.End(c.goodbye), 0);
    size_t permanent = 0;
    for (const MIB_IPNETROW& row : NeighbourRows()) {
      if (row.dwType == MIB_IPNET_TYPE_STATIC) ++permanent;
    }
    EXPECT_EQ(permanent, c.left);
    EXPECT_EQ(RowsFor("10.77.1.50").size(), 1u);
    EXPECT_EQ(RowsFor("10.77.1.60").size(), 1u);
  }
}

// Not in a sanitized build: there the sanitizer's runtime inside the helper
// reads /proc/self and the environment itself, and its leak check cannot
// run under strace.
#if !defined(__SANITIZE_ADDRESS__)
// The helper reads no file and no environment variable and ignores its
// arguments.  Started under strace with an environment and arguments that
// name files of the test's own (a configuration, a home, a time zone), it
// answers as it always does, and the only files it touches are the
// loader's and /dev/null.
TEST_F(GatewayLan, HelperIgnoresItsEnvironmentAndArguments) {
  // Removed with everything in it however the test ends.
  const TempDir temp;
  ASSERT_FALSE(temp.path().empty());
  const std::string& dir = temp.path();
  for (const char* name : {"/cfg.ini", "/tz", "/neigh.conf"}) {
    std::ofstream(dir + name) << "[Data]\nIP=10.77.1.1\n";
  }
  // With -D the helper stays the process the test started (its parent and
  // the socket's maker are the test), and strace traces it from aside.
  const std::string trace = dir + "/trace";
  const std::string start = dir + "/start";
  {
    std::ofstream script(start);
    script << "#!/bin/sh\nexec /usr/bin/strace -D -f -o " << trace
           << " -e trace=%file";
    for (const std::string& var :
         {"HOME=" + dir, "XDG_CONFIG_HOME=" + dir, "TMPDIR=" + dir,
          "TZ=" + dir + "/tz", "MOVELINTH_NEIGH_CONFIG=" + dir + "/neigh.conf",
          std::string("LANG=zh_CN.UTF-8"), std::string("LC_ALL=zh_CN.UTF-8"),
          "PATH=" + dir}) {
      script << " -E '" << var << "'";
    }
    script << " -- " << neigh_client::HelperPath() << " --config=" << dir
           << "/cfg.ini -v " << dir << "/neigh.conf --help\n";
  }
  ASSERT_EQ(chmod(start.c_str(), 0700), 0);

  {
    HelperChannel helper(start);
    ASSERT_EQ(helper.error(), 0) << std::strerror(helper.error());
    NeighAnswer answer{};
    ASSERT_TRUE(helper.Ask(Request(neigh::kRights, 0, nullptr), &answer))
        << "no answer";
    EXPECT_EQ(answer.error, 0);
    EXPECT_EQ(answer.value, 1u);
    ASSERT_TRUE(
        helper.Ask(Request(neigh::kCreate, 0, "10.77.1.1", kGw), &answer));
    EXPECT_EQ(answer.error, EINVAL);  // no interface: refused as always
    EXPECT_EQ(helper.End(), 0);
  }

  // strace writes the helper's end last.
  std::string log;
  ASSERT_TRUE(WaitFor(
      [&] {
        std::ifstream in(trace);
        log.assign(std::istreambuf_iterator<char>(in),
                   std::istreambuf_iterator<char>());
        return log.find("+++ exited with") != std::string::npos;
      },
      [] {}))
      << log;
  std::istringstream lines(log);
  std::string line;
  bool bDevNull = false;
  while (std::getline(lines, line)) {
    if (line.find("execve(") != std::string::npos) continue;  // the start
    const size_t open = line.find('"');
    if (open == std::string::npos) continue;
    const std::string path =
        line.substr(open + 1, line.find('"', open + 1) - open - 1);
    if (path.empty()) continue;  // a descriptor's own status (fstat)
    const bool bLoader = path == "/etc/ld.so.cache" ||
                         path == "/etc/ld.so.preload" ||
                         (path.find("/lib") != std::string::npos &&
                          path.find(".so") != std::string::npos);
    bDevNull = bDevNull || path == "/dev/null";
    EXPECT_TRUE(bLoader || path == "/dev/null") << line;
  }
  EXPECT_TRUE(bDevNull) << "the trace missed the helper:\n" << log;
}
#endif

}  // namespace
