// The autostart entry: the registration operations over the XDG autostart
// service, in a directory of the test's own, and the check of who may
// change an executable and the folders above it.

#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <cstring>
#include <string>

#include "platform/linux/autostart_linux.h"
#include "platform/rights.h"
#include "settings/settings.h"
#include "tests/settings/temp_dir.h"
#include "tests/settings/unprivileged.h"

namespace {

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override { SetAutostartDirectory(autostartDir.c_str()); }
  void TearDown() override { SetAutostartDirectory(nullptr); }

  std::string EntryFile() const { return autostartDir + "/Movelinth.desktop"; }
  std::string OverrideFile() const {
    return autostartDir + ".user/Movelinth.desktop";
  }

  bool MakeDirs() const {
    mkdir((dir / "xdg").c_str(), 0755);
    mkdir(autostartDir.c_str(), 0755);
    return IsDirectory(autostartDir);
  }

  // The entry's data as the service reads it back, or "(none)".
  static std::string StoredData() {
    char data[1024];
    DWORD cb = sizeof data;
    if (!ReadAutostartEntry(kAutostartEntryName, data, &cb)) return "(none)";
    EXPECT_EQ(cb, std::strlen(data) + 1);
    return data;
  }

  TempDir dir;
  // Not there yet: the first write creates it.
  const std::string autostartDir = dir / "xdg/autostart";
};

const char kExe[] = "/opt/movelinth/Movelinth";

TEST_F(Autostart, RegistrationStates) {
  const std::string tooLong = "\"/" + std::string(297, 'x') + "\"";
  struct {
    const char* name;
    std::string stored;  // "" : no entry
    std::string exe;
    int registered;
  } const cases[] = {
      {"not registered", "", kExe, 0},
      {"registered", "\"/opt/movelinth/Movelinth\"", kExe, 1},
      {"another path", "\"/usr/local/bin/Movelinth\"", kExe, 0},
      {"other letter case", "\"/opt/Movelinth/Movelinth\"", kExe, 0},
      {"unquoted path", "/opt/movelinth/Movelinth", kExe, 0},
      {"arguments after the path", "\"/opt/movelinth/Movelinth\" -x", kExe, 0},
      {"path with blanks", "\"/opt/My Tools/Movelinth\"",
       "/opt/My Tools/Movelinth", 1},
      {"path with blanks, unquoted", "/opt/My Tools/Movelinth",
       "/opt/My Tools/Movelinth", 0},
      {"data longer than 260 bytes", tooLong, kExe, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(EntryFile().c_str());
    if (!c.stored.empty()) {
      ASSERT_EQ(WriteAutostartEntry(kAutostartEntryName, c.stored.c_str()), 1);
    }
    EXPECT_EQ(IsAutostartRegistered(c.exe.c_str()), c.registered);
    // The entry that names the quoted path counts.
    const std::string quoted = "\"" + c.exe + "\"";
    ASSERT_EQ(WriteAutostartEntry(kAutostartEntryName, quoted.c_str()), 1);
    EXPECT_EQ(IsAutostartRegistered(c.exe.c_str()), 1);
    EXPECT_EQ(StoredData(), quoted);
  }
}

TEST_F(Autostart, ExecLineQuotesThePath) {
  struct {
    const char* exe;
    const char* execLine;
  } const cases[] = {
      {"/opt/movelinth/Movelinth", "Exec=\"/opt/movelinth/Movelinth\""},
      {"/opt/My Tools/Movelinth", "Exec=\"/opt/My Tools/Movelinth\""},
      // Inside quotes the Exec key wants \" \` \$ \\ and %%; the string
      // value then doubles every backslash.
      {"/opt/a$b%c\\d\"e`f/Movelinth",
       "Exec=\"/opt/a\\\\$b%%c\\\\\\\\d\\\\\"e\\\\`f/Movelinth\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    const std::string quoted = std::string("\"") + c.exe + "\"";
    ASSERT_EQ(WriteAutostartEntry(kAutostartEntryName, quoted.c_str()), 1);
    EXPECT_EQ(ReadText(EntryFile()), std::string("[Desktop Entry]\n"
                                                 "Type=Application\n"
                                                 "Name=Movelinth\n") +
                                         c.execLine + "\n");
    EXPECT_EQ(ModeOf(EntryFile()), 0644u);
    EXPECT_EQ(IsAutostartRegistered(c.exe), 1);
  }
}

TEST_F(Autostart, EntryDataRoundTrips) {
  const char* const cases[] = {
      "\"/opt/movelinth/Movelinth\"",
      "/opt/My Tools/Movelinth",
      "  blanks at both ends  ",
      "a\"b\"c$d`e\\f",
      "\"unbalanced $quote\\",
      "\"\"",
      "\"",
      "100% %% %u",
      "tab\there\nnew line\rreturn",
      "back\\slash \"in\\side\" out\\",
      "",
  };
  for (const char* data : cases) {
    SCOPED_TRACE(data);
    ASSERT_EQ(WriteAutostartEntry(kAutostartEntryName, data), 1);
    EXPECT_EQ(StoredData(), data);
  }
}

TEST_F(Autostart, ReadsHandWrittenEntries) {
  struct {
    const char* name;
    const char* file;
    const char* data;
  } const cases[] = {
      {"blanks around =", "[Desktop Entry]\nExec = \"/x\"  \n", "\"/x\""},
      {"CRLF line ends", "[Desktop Entry]\r\nExec=\"/x\"\r\n", "\"/x\""},
      {"other groups first",
       "# comment\n[Desktop Action a]\nExec=/other\n[Desktop Entry]\n"
       "Name=M\nExec=\"/x\"\n",
       "\"/x\""},
      {"Exec only in another group",
       "[Desktop Entry]\nName=M\n[Desktop Action a]\nExec=\"/x\"\n", "(none)"},
      {"localised key is another key",
       "[Desktop Entry]\nExec[de]=/de\nExecutable=/e\nExec=\"/x\"\n", "\"/x\""},
      {"no Exec", "[Desktop Entry]\nType=Application\n", "(none)"},
      {"escaped blank", "[Desktop Entry]\nExec=\\s/x\n", " /x"},
      // A hidden entry is one no session starts.
      {"hidden", "[Desktop Entry]\nExec=\"/x\"\nHidden=true\n", "(none)"},
      {"hidden before Exec", "[Desktop Entry]\nHidden = true\nExec=\"/x\"\n",
       "(none)"},
      {"not hidden", "[Desktop Entry]\nExec=\"/x\"\nHidden=false\n", "\"/x\""},
      {"Hidden in another group",
       "[Desktop Entry]\nExec=\"/x\"\n[Desktop Action a]\nHidden=true\n",
       "\"/x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(MakeDirs());
    WriteText(EntryFile(), c.file);
    EXPECT_EQ(StoredData(), c.data);
  }
}

TEST_F(Autostart, ReadNeedsRoomForTheDataAndItsNul) {
  ASSERT_EQ(WriteAutostartEntry(kAutostartEntryName, "\"/a/b/c\""), 1);
  char data[16];
  DWORD cb = 8;  // eight bytes of data
  EXPECT_EQ(ReadAutostartEntry(kAutostartEntryName, data, &cb), 0);
  cb = 9;
  EXPECT_EQ(ReadAutostartEntry(kAutostartEntryName, data, &cb), 1);
  EXPECT_EQ(cb, 9u);
  EXPECT_STREQ(data, "\"/a/b/c\"");
}

// A user's "no" is the user's own override, which the session reads in
// place of the entry for every user; the entry itself stays as it is.
TEST_F(Autostart, UserOptOutIsTheUsersOwnOverride) {
  ASSERT_EQ(WriteAutostartEntry(kAutostartEntryName, "\"/opt/m/Movelinth\""),
            1);
  const std::string forEveryone = ReadText(EntryFile());

  UnregisterAutostart();
  EXPECT_EQ(ReadText(EntryFile()), forEveryone);
  EXPECT_EQ(ReadText(OverrideFile()),
            "[Desktop Entry]\nType=Application\nName=Movelinth\nHidden=true\n");
  EXPECT_EQ(StoredData(), "(none)");
  EXPECT_EQ(IsAutostartRegistered("/opt/m/Movelinth"), 0);

  // Taken back: the entry for every user counts again.
  ClearAutostartOptOut(kAutostartEntryName);
  EXPECT_FALSE(std::ifstream(OverrideFile()).good());
  EXPECT_EQ(IsAutostartRegistered("/opt/m/Movelinth"), 1);

  // An override of the user's own making that starts something else is
  // what the session starts.
  WriteText(OverrideFile(), "[Desktop Entry]\nExec=\"/home/u/Movelinth\"\n");
  EXPECT_EQ(StoredData(), "\"/home/u/Movelinth\"");
  ClearAutostartOptOut(kAutostartEntryName);
  ClearAutostartOptOut(kAutostartEntryName);  // absent: nothing happens
  EXPECT_EQ(StoredData(), "\"/opt/m/Movelinth\"");
}

// Only root writes the entry for every user, and always as root's with
// mode 0644, even over an entry that an older package gave to a group.
TEST_F(Autostart, OnlyRootWritesTheEntryForEveryone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  ASSERT_TRUE(MakeDirs());
  WriteText(EntryFile(), "[Desktop Entry]\nExec=\"/opt/m/Movelinth\"\n");
  ASSERT_EQ(chown(EntryFile().c_str(), 0, 65534), 0);
  ASSERT_EQ(chmod(EntryFile().c_str(), 0666), 0);
  ASSERT_EQ(chmod(autostartDir.c_str(), 01777), 0);
  const std::string before = ReadText(EntryFile());

  EXPECT_EQ(RunWithoutFolderWrites([] {
              return WriteAutostartEntry(kAutostartEntryName, "\"/x\"");
            }),
            0);
  EXPECT_EQ(ReadText(EntryFile()), before);

  ASSERT_EQ(WriteAutostartEntry(kAutostartEntryName, "\"/y\""), 1);
  struct stat st;
  ASSERT_EQ(stat(EntryFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(StoredData(), "\"/y\"");
  chmod(autostartDir.c_str(), 0755);
}

TEST_F(Autostart, FailuresGiveZero) {
  // A path too long for the entry's buffer is neither written nor matched.
  const std::string longExe = "/" + std::string(MAX_PATH, 'p');
  EXPECT_EQ(RegisterAutostart(longExe.c_str()), 0);
  EXPECT_EQ(StoredData(), "(none)");
  EXPECT_EQ(IsAutostartRegistered(longExe.c_str()), 0);

  // The directory cannot be made: a file stands in its way.
  WriteText(dir / "blocker", "x");
  SetAutostartDirectory((dir / "blocker/autostart").c_str());
  EXPECT_EQ(WriteAutostartEntry(kAutostartEntryName, "\"/x\""), 0);
  EXPECT_EQ(IsAutostartRegistered(kExe), 0);
  UnregisterAutostart();

  // An executable that is not there cannot be judged: not registered.
  SetAutostartDirectory(autostartDir.c_str());
  EXPECT_EQ(RegisterAutostart(kExe), 0);
  EXPECT_EQ(StoredData(), "(none)");
}

// Who may change an executable and each folder above it.  The trees lie on
// a private tmpfs over /opt, in a mount namespace of a child process: a
// tree under /tmp is open to everyone through /tmp itself.
TEST(ChangeableOnlyByAdministrators, OwnerAndWriteBitsOfEveryPart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const uid_t kOther = 65534;
  struct Tree {
    const char* top;
    mode_t topMode;
    uid_t topUid;
    mode_t dirMode;
    uid_t dirUid;
    mode_t exeMode;
    uid_t exeUid;
  };
  // /opt/<top>/bin/Movelinth; /opt itself is root's, 0755.
  const Tree trees[] = {
      {"safe", 0755, 0, 0755, 0, 0755, 0},
      {"gw-exe", 0755, 0, 0755, 0, 0775, 0},
      {"own-exe", 0755, 0, 0755, 0, 0755, kOther},
      {"gw-dir", 0755, 0, 0775, 0, 0755, 0},
      {"sticky-dir", 0755, 0, 01777, 0, 0755, 0},
      {"own-dir", 0755, 0, 0755, kOther, 0755, 0},
      {"gw-parent", 0775, 0, 0755, 0, 0755, 0},
      {"ow-parent", 0757, 0, 0755, 0, 0755, 0},
      {"own-parent", 0755, kOther, 0755, 0, 0755, 0},
      {"open-target", 0777, 0, 0755, 0, 0755, 0},
  };
  struct {
    const char* name;
    const char* path;
    int expected;
  } const cases[] = {
      {"root's all the way, no write bits for others",
       "/opt/safe/bin/Movelinth", 1},
      {"executable group-writable", "/opt/gw-exe/bin/Movelinth", 0},
      {"executable of another owner", "/opt/own-exe/bin/Movelinth", 0},
      {"folder group-writable", "/opt/gw-dir/bin/Movelinth", 0},
      {"folder writable by all, sticky", "/opt/sticky-dir/bin/Movelinth", 0},
      {"folder of another owner", "/opt/own-dir/bin/Movelinth", 0},
      {"parent group-writable", "/opt/gw-parent/bin/Movelinth", 0},
      {"parent writable by others", "/opt/ow-parent/bin/Movelinth", 0},
      {"parent of another owner", "/opt/own-parent/bin/Movelinth", 0},
      {"a link to the safe tree", "/opt/link/bin/Movelinth", 1},
      {"a safe link into an open tree", "/opt/safe/open/Movelinth", 0},
      {"a folder, not a file", "/opt/safe/bin", 0},
      {"missing", "/opt/safe/bin/none", 0},
      {"relative", "opt/safe/bin/Movelinth", 0},
  };
  const size_t nCases = sizeof cases / sizeof cases[0];
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child answers each case with '0' or '1', or "x" when the trees
    // cannot be made.
    close(fds[0]);
    bool ok = unshare(CLONE_NEWNS) == 0 &&
              mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              mount("mvl-place", "/opt", "tmpfs", 0, "mode=0755") == 0;
    umask(022);
    for (const Tree& t : trees) {
      if (!ok) break;
      const std::string top = std::string("/opt/") + t.top;
      const std::string bin = top + "/bin";
      const std::string exe = bin + "/Movelinth";
      ok = mkdir(top.c_str(), 0755) == 0 && mkdir(bin.c_str(), 0755) == 0;
      WriteText(exe, "x");
      ok = ok && chown(top.c_str(), t.topUid, 0) == 0 &&
           chmod(top.c_str(), t.topMode) == 0 &&
           chown(bin.c_str(), t.dirUid, 0) == 0 &&
           chmod(bin.c_str(), t.dirMode) == 0 &&
           chown(exe.c_str(), t.exeUid, 0) == 0 &&
           chmod(exe.c_str(), t.exeMode) == 0;
    }
    ok = ok && symlink("/opt/safe", "/opt/link") == 0 &&
         symlink("/opt/open-target/bin", "/opt/safe/open") == 0;
    std::string answers = ok ? "" : "x";
    for (size_t i = 0; ok && i < nCases; ++i) {
      answers += IsChangeableOnlyByAdministrators(cases[i].path) ? '1' : '0';
    }
    const ssize_t n = write(fds[1], answers.data(), answers.size());
    _exit(n == static_cast<ssize_t>(answers.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string answers;
  char buf[64];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) answers.append(buf, n);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (answers == "x") GTEST_SKIP() << "no mount namespace for the trees";
  ASSERT_EQ(answers.size(), nCases);
  for (size_t i = 0; i < nCases; ++i) {
    EXPECT_EQ(answers[i] - '0', cases[i].expected) << cases[i].name;
  }
}

}  // namespace
