// The record of a real repair in the system's log: a forged ARP reply on the
// namespace LAN, one check, and the one record that the log's socket gets,
// naming the attacker's MAC and the interface.  The log is a listener of
// the test's own, in a private mount namespace of a child process: at
// /dev/log for syslog(3), or at journald's socket for its native protocol.
#include "platform/record.h"

#include <errno.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/guard.h"
#include "tests/kernel/arp_forge.h"
#include "tests/kernel/lan_fixture.h"

namespace {

void SendDatagramTo(const char* ip) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr.s_addr = inet_addr(ip);
  sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(fd);
}

// In the calling child only: a mount namespace of its own, an empty /run
// (so no journald of the machine is seen) and, for syslog, an empty /dev;
// then a datagram socket bound where the log's client writes.  The
// socket's descriptor, or -1 with the reason in pszError.
int ListenAsTheLog(bool bJournal, char* pszError, size_t cchError) {
  auto fail = [&](const char* what) {
    std::snprintf(pszError, cchError, "%s: %s", what, std::strerror(errno));
    return -1;
  };
  if (unshare(CLONE_NEWNS) != 0) return fail("unshare");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return fail("private mounts");
  }
  if (mount("mvl-run", "/run", "tmpfs", 0, "mode=755") != 0) {
    return fail("tmpfs on /run");
  }
  const char* path = "/dev/log";
  if (bJournal) {
    mkdir("/run/systemd", 0755);
    mkdir("/run/systemd/journal", 0755);
    path = "/run/systemd/journal/socket";
  } else if (mount("mvl-dev", "/dev", "tmpfs", 0, "mode=755") != 0) {
    return fail("tmpfs on /dev");
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return fail("bind");
  }
  return fd;
}

class RecordLan : public GatewayLan {
 protected:
  // Makes the host believe the attacker's forged reply for the gateway.
  void Poison() {
    DeleteGatewayEntries(kGatewayIp);  // the last case's static entries
    const DWORD h0 = Index("h0");
    const auto row_on_h0 = [&](const std::vector<uint8_t>& mac) {
      for (const MIB_IPNETROW& row : RowsFor(kGatewayIp)) {
        if (row.dwIndex == h0 && row.dwType == MIB_IPNET_TYPE_DYNAMIC &&
            MacOf(row) == mac) {
          return true;
        }
      }
      return false;
    };
    ASSERT_TRUE(netns_lab::WriteSysctl("net/ipv4/neigh/h0/locktime", "0"));
    ASSERT_TRUE(WaitFor([&] { return row_on_h0(Mac(kGatewayMac)); },
                        [] { SendDatagramTo(kGatewayIp); }))
        << "the gateway was never resolved";
    const auto forge = [&] {
      netns_lab::Enter inside(attacker());
      ASSERT_TRUE(inside.ok());
      std::string error;
      ASSERT_TRUE(arp_forge::SendReply("a0", kAttackerMac,
                                       inet_addr(kGatewayIp), kH0Mac,
                                       inet_addr(kHostIp), &error))
          << error;
    };
    ASSERT_TRUE(WaitFor([&] { return row_on_h0(Mac(kAttackerMac)); }, forge))
        << "the forged reply never took";
  }
};

TEST_F(RecordLan, ForgedReplyGivesOneRecordNamingTheAttackerAndInterface) {
  const std::string h0 = std::to_string(Index("h0"));
  const struct {
    const char* log;
    bool bJournal;
    std::vector<std::string> expected;  // parts of the one record
  } cases[] = {
      {"syslog at /dev/log",
       false,
       {"<28>", "Movelinth[",
        "]: forged gateway entry replaced: 10.77.1.1 was at "
        "02-66-66-66-66-66 on h0 (index " +
            h0 + "), dynamic row; static entry 02-6c-3a-00-00-01 restored"}},
      {"journald's native protocol",
       true,
       {"\nPRIORITY=4\n", "\nMESSAGE_ID=72bc2a4f32474391b8cb4d4e215c7947\n",
        "\nSYSLOG_IDENTIFIER=Movelinth\n", "\nGATEWAY_IP=10.77.1.1\n",
        "\nFORGED_MAC=02-66-66-66-66-66\n", "\nSAVED_MAC=02-6c-3a-00-00-01\n",
        "\nINTERFACE=h0\n", "\nINTERFACE_INDEX=" + h0 + "\n",
        "\nROW_TYPE=dynamic\n", "\nREPAIRS=1\n",
        "MESSAGE=forged gateway entry replaced: 10.77.1.1 was at "
        "02-66-66-66-66-66 on h0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    Poison();
    if (HasFatalFailure()) return;
    char got[4096] = "";
    ASSERT_TRUE(ReportFromChild(got, [&](char(&out)[4096]) {
      const int fd = ListenAsTheLog(c.bJournal, out, sizeof out);
      if (fd < 0) return;
      CGatewayGuard guard;
      guard.SetBinding(kGatewayIp, kGatewayMacText);
      guard.Check();
      DrainSystemRecords();
      const ssize_t n = recv(fd, out, sizeof out - 1, MSG_DONTWAIT);
      if (n <= 0) {
        std::snprintf(out, sizeof out, "no record: %s", std::strerror(errno));
        return;
      }
      out[n] = '\0';
      char more[16];
      if (recv(fd, more, sizeof more, MSG_DONTWAIT) >= 0) {
        std::snprintf(out, sizeof out, "more than one record");
      }
    }));
    const std::string record(got);
    for (const std::string& part : c.expected) {
      EXPECT_NE(record.find(part), std::string::npos)
          << "missing: " << part << "\nin: " << record;
    }
    // The repair was made, and by the check alone.
    EXPECT_EQ(HasForeignGatewayEntry(kGatewayIp, kGatewayMacText), 0);
  }
}

// Every kind reaches journald with the level and the fixed MESSAGE_ID that
// docs/records.md gives it, by which `journalctl MESSAGE_ID=...` finds it on
// any machine.  The records are written directly, one kind at a time, to a
// journal socket of the test's own.
TEST(RecordKinds, EachKindHasItsLevelAndMessageId) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (a mount namespace)";
  const struct {
    RecordKind kind;
    const char* priority;
    const char* messageId;
  } cases[] = {
      {RECORD_FORGED, "4", "72bc2a4f32474391b8cb4d4e215c7947"},
      {RECORD_MISSING, "5", "f85da26c49c44673bf840f44fcf364a2"},
      {RECORD_APPLIED, "6", "858dba7980ab42d5ab218b124f9ddc89"},
      {RECORD_UNPROTECTED, "3", "a52db6a49ec64ceca38e66fe0daf5b0c"},
      {RECORD_ENDED, "6", "069e6a9603e642e2919074f6e783f49d"},
      {RECORD_AMBIGUOUS, "4", "73439e035e5e4f48a0585018a20c668a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.messageId);
    char got[4096] = "";
    ASSERT_TRUE(ReportFromChild(got, [&](char(&out)[4096]) {
      const int fd = ListenAsTheLog(true, out, sizeof out);
      if (fd < 0) return;
      SystemRecord rec{};
      rec.kind = c.kind;
      std::snprintf(rec.szGatewayIp, sizeof rec.szGatewayIp, "10.77.1.1");
      std::snprintf(rec.szMac, sizeof rec.szMac, "02-66-66-66-66-66");
      std::snprintf(rec.szSavedMac, sizeof rec.szSavedMac, "02-6c-3a-00-00-01");
      std::snprintf(rec.szAdapter, sizeof rec.szAdapter, "h0");
      std::snprintf(rec.szRowType, sizeof rec.szRowType, "dynamic");
      std::snprintf(rec.szReason, sizeof rec.szReason, "a reason");
      std::snprintf(rec.szEnding, sizeof rec.szEnding, "an ending");
      rec.dwAdapterIndex = 2;
      rec.nAdapters = 1;
      rec.ulRepairs = 1;
      WriteSystemRecord(rec);
      DrainSystemRecords();
      const ssize_t n = recv(fd, out, sizeof out - 1, MSG_DONTWAIT);
      if (n <= 0) {
        std::snprintf(out, sizeof out, "no record: %s", std::strerror(errno));
        return;
      }
      out[n] = '\0';
    }));
    const std::string record(got);
    for (const std::string& part :
         {std::string("\nPRIORITY=") + c.priority + "\n",
          std::string("\nMESSAGE_ID=") + c.messageId + "\n"}) {
      EXPECT_NE(record.find(part), std::string::npos)
          << "missing: " << part << "\nin: " << record;
    }
  }
}

// A log that lags behind holds up only the writer: the records wait in a
// queue of 64 and the ones past it are dropped, the oldest kept.  The log is
// a journal socket of the test's own, made full before the first record so
// that the writer blocks on it at once; then 300 records, numbered by their
// REPAIRS field, and then the log is read.  What arrives is the first 64 in
// order, and one more when the writer took the first off the queue while the
// records were still being written: the one written next, whichever it was.
TEST(RecordQueue, ALaggingLogKeepsTheFirst64AndDropsTheRest) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (a mount namespace)";
  const unsigned long kFlood = 300;
  char got[4096] = "";
  ASSERT_TRUE(ReportFromChild(got, [&](char(&out)[4096]) {
    const int fd = ListenAsTheLog(true, out, sizeof out);
    if (fd < 0) return;
    // Fill the log's receive queue from a socket of the test's own (its
    // send buffer large enough that only the log's queue can be full).
    const int filler = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int big = 16 << 20;
    setsockopt(filler, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::snprintf(to.sun_path, sizeof to.sun_path,
                  "/run/systemd/journal/socket");
    int nFiller = 0;
    while (sendto(filler, "filler", 6, MSG_DONTWAIT,
                  reinterpret_cast<sockaddr*>(&to), sizeof to) == 6) {
      if (++nFiller > 100000) break;
    }
    if (errno != EAGAIN) {
      std::snprintf(out, sizeof out, "filling the log: %s",
                    std::strerror(errno));
      return;
    }
    SystemRecord rec{};
    rec.kind = RECORD_FORGED;
    std::snprintf(rec.szGatewayIp, sizeof rec.szGatewayIp, "10.77.1.1");
    std::snprintf(rec.szMac, sizeof rec.szMac, "02-66-66-66-66-66");
    std::snprintf(rec.szAdapter, sizeof rec.szAdapter, "h0");
    for (unsigned long i = 1; i <= kFlood; ++i) {
      rec.ulRepairs = i;
      WriteSystemRecord(rec);
    }
    // Read until a last record (REPAIRS=0) written after the queue had
    // room again comes through: every record not dropped is before it.
    std::string numbers;
    bool bLast = false;
    for (int round = 0; round < 60 && !bLast; ++round) {
      char datagram[8192];
      ssize_t n;
      while ((n = recv(fd, datagram, sizeof datagram - 1, MSG_DONTWAIT)) > 0) {
        datagram[n] = '\0';
        const char* p = std::strstr(datagram, "\nREPAIRS=");
        if (p == nullptr) continue;  // the filler
        const unsigned long k = std::strtoul(p + 9, nullptr, 10);
        if (k == 0) {
          bLast = true;
        } else {
          numbers += std::to_string(k) + " ";
        }
      }
      if (bLast) break;
      DrainSystemRecords();
      rec.ulRepairs = 0;
      WriteSystemRecord(rec);
    }
    std::snprintf(out, sizeof out, "%s%s", bLast ? "" : "no last record; ",
                  numbers.c_str());
  }));
  std::vector<unsigned long> arrived;
  const char* p = got;
  char* end = nullptr;
  for (unsigned long k; (k = std::strtoul(p, &end, 10)), end != p; p = end) {
    arrived.push_back(k);
  }
  ASSERT_EQ(std::strstr(got, "no last record"), nullptr) << got;
  ASSERT_FALSE(arrived.empty()) << got;
  EXPECT_TRUE(arrived.size() == 64 || arrived.size() == 65)
      << arrived.size() << " arrived: " << got;
  for (size_t i = 0; i < arrived.size() && i < 64; ++i) {
    EXPECT_EQ(arrived[i], i + 1) << "in order from the first: " << got;
  }
  if (arrived.size() == 65) {
    EXPECT_GT(arrived[64], 64u) << got;
    EXPECT_LE(arrived[64], kFlood) << got;
  }
}

// Runs a shell command; its output (stdout and stderr), or "" when it could
// not be run.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    out.append(buffer, n);
  }
  pclose(pipe);
  return out;
}

// The filters that docs/records.md gives for journald and for rsyslog
// reading the journal, against a real journald: its own _UID, not the
// identifier that any sender writes, tells the guard's record from a line
// another user forged word for word.
// journald runs in a private mount namespace of a child process, on an
// empty /run, keeping its journal there only and reading nothing of the
// machine's kernel log.
TEST_F(RecordLan, JournaldsUserIdKeepsOutAnotherUsersForgedRecord) {
  if (access("/lib/systemd/systemd-journald", X_OK) != 0) {
    GTEST_SKIP() << "no systemd-journald";
  }
  Poison();
  if (HasFatalFailure()) return;
  char got[8192] = "";
  ASSERT_TRUE(ReportFromChild(got, [&](char(&out)[8192]) {
    auto fail = [&](const char* what) {
      std::snprintf(out, sizeof out, "%s: %s", what, std::strerror(errno));
    };
    if (unshare(CLONE_NEWNS) != 0) return fail("unshare");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("mvl-run", "/run", "tmpfs", 0, "mode=755") != 0) {
      return fail("an empty /run");
    }
    if (FILE* conf = std::fopen("/run/journald.conf", "w")) {
      std::fputs(
          "[Journal]\nStorage=volatile\nReadKMsg=no\nForwardToSyslog=no\n"
          "ForwardToWall=no\nForwardToConsole=no\nRateLimitBurst=0\n",
          conf);
      std::fclose(conf);
    }
    if (mount("/run/journald.conf", "/etc/systemd/journald.conf", nullptr,
              MS_BIND, nullptr) != 0) {
      return fail("the journal's settings");
    }
    const pid_t journald = fork();
    if (journald == 0) {
      execl("/lib/systemd/systemd-journald", "systemd-journald",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    struct stat st;
    for (int i = 0; i < 400 && stat("/run/systemd/journal/socket", &st) != 0;
         ++i) {
      usleep(50 * 1000);
    }
    // The guard's record, then the same line as another user writes it.
    CGatewayGuard guard;
    guard.SetBinding(kGatewayIp, kGatewayMacText);
    guard.Check();
    DrainSystemRecords();
    Output(
        "printf '%s\n' 'MESSAGE=forged gateway entry replaced: 10.77.1.1 "
        "was at 02-6c-3a-99-99-99 on h0' SYSLOG_IDENTIFIER=Movelinth "
        "MESSAGE_ID=72bc2a4f32474391b8cb4d4e215c7947 PRIORITY=4 | "
        "setpriv --reuid=65534 --regid=65534 --clear-groups logger "
        "--journald");
    const std::string read = "journalctl -D /run/log/journal -o cat ";
    std::string both;
    for (int i = 0; i < 400; ++i) {
      both = Output(read + "SYSLOG_IDENTIFIER=Movelinth");
      if (both.find("02-6c-3a-99-99-99") != std::string::npos &&
          both.find("02-66-66-66-66-66") != std::string::npos) {
        break;
      }
      usleep(50 * 1000);
    }
    const std::string kept = Output(
        read + "SYSLOG_IDENTIFIER=Movelinth _UID=" + std::to_string(getuid()) +
        " MESSAGE_ID=72bc2a4f32474391b8cb4d4e215c7947");
    // rsyslog reading the journal (imjournal) with the documented filter.
    std::string forwarded = "(no rsyslogd)";
    if (access("/usr/sbin/rsyslogd", X_OK) == 0) {
      mkdir("/run/rs", 0700);
      if (FILE* conf = std::fopen("/run/rs/rsyslog.conf", "w")) {
        std::fprintf(conf,
                     "global(workDirectory=\"/run/rs\")\n"
                     "module(load=\"imjournal\" StateFile=\"state\" "
                     "IgnorePreviousMessages=\"off\")\n"
                     "if $!SYSLOG_IDENTIFIER == \"Movelinth\" and "
                     "($!_UID == \"%u\" or $!_SYSTEMD_UNIT == "
                     "\"movelinth.service\") then "
                     "action(type=\"omfile\" file=\"/run/rs/kept\")\n",
                     static_cast<unsigned>(getuid()));
        std::fclose(conf);
      }
      const pid_t rsyslogd = fork();
      if (rsyslogd == 0) {
        execl("/usr/sbin/rsyslogd", "rsyslogd", "-n", "-f",
              "/run/rs/rsyslog.conf", "-i", "/run/rs/pid",
              static_cast<char*>(nullptr));
        _exit(127);
      }
      for (int i = 0; i < 400; ++i) {
        forwarded = Output("cat /run/rs/kept");
        if (forwarded.find("02-66-66-66-66-66") != std::string::npos) break;
        usleep(50 * 1000);
      }
      // Anything forged would have come before the guard's record; a moment
      // more for anything after it.
      usleep(200 * 1000);
      forwarded = Output("cat /run/rs/kept");
      kill(rsyslogd, SIGTERM);
      waitpid(rsyslogd, nullptr, 0);
    }
    kill(journald, SIGTERM);
    waitpid(journald, nullptr, 0);
    std::snprintf(out, sizeof out, "%s\n--- kept\n%s\n--- forwarded\n%s",
                  both.c_str(), kept.c_str(), forwarded.c_str());
  }));
  const std::string report(got);
  const size_t split = report.find("--- kept\n");
  const size_t split2 = report.find("--- forwarded\n");
  ASSERT_NE(split, std::string::npos) << report;
  ASSERT_NE(split2, std::string::npos) << report;
  const std::string both = report.substr(0, split);
  const std::string kept = report.substr(split, split2 - split);
  const std::string forwarded = report.substr(split2);
  // rsyslog's filter on the journal's fields keeps the same.
  EXPECT_NE(forwarded.find("was at 02-66-66-66-66-66 on h0"), std::string::npos)
      << report;
  EXPECT_EQ(forwarded.find("02-6c-3a-99-99-99"), std::string::npos) << report;
  // Both lines reached the journal, and the identifier alone takes both.
  EXPECT_NE(both.find("02-6c-3a-99-99-99"), std::string::npos) << report;
  EXPECT_NE(both.find("02-66-66-66-66-66"), std::string::npos) << report;
  // The documented filter takes the guard's alone.
  EXPECT_NE(kept.find("was at 02-66-66-66-66-66 on h0"), std::string::npos)
      << report;
  EXPECT_EQ(kept.find("02-6c-3a-99-99-99"), std::string::npos) << report;
}

}  // namespace
