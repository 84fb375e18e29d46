// The autostart entry: the registration operations over the XDG autostart
// service, in a directory of the test's own.

#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/posix/autostart_linux.h"
#include "settings/settings.h"
#include "tests/settings/temp_dir.h"
#include "tests/settings/unprivileged.h"

namespace {

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override { SetAutostartDirectory(autostartDir.c_str()); }
  void TearDown() override { SetAutostartDirectory(nullptr); }

  std::string EntryFile() const { return autostartDir + "/Movelinth.desktop"; }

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
    UnregisterAutostart();
    if (!c.stored.empty()) {
      ASSERT_EQ(WriteAutostartEntry(kAutostartEntryName, c.stored.c_str()), 1);
    }
    EXPECT_EQ(IsAutostartRegistered(c.exe.c_str()), c.registered);
    // What start-up does: register whenever the test says no.
    EXPECT_EQ(RegisterAutostart(c.exe.c_str()), 1);
    EXPECT_EQ(IsAutostartRegistered(c.exe.c_str()), 1);
    EXPECT_EQ(StoredData(), "\"" + c.exe + "\"");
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
    ASSERT_EQ(RegisterAutostart(c.exe), 1);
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

TEST_F(Autostart, Unregister) {
  UnregisterAutostart();  // absent: nothing happens
  EXPECT_EQ(IsAutostartRegistered(kExe), 0);
  ASSERT_EQ(RegisterAutostart(kExe), 1);
  WriteText(autostartDir + "/Other.desktop", "[Desktop Entry]\nExec=o\n");
  UnregisterAutostart();
  EXPECT_EQ(IsAutostartRegistered(kExe), 0);
  EXPECT_EQ(StoredData(), "(none)");
  EXPECT_EQ(ReadText(autostartDir + "/Other.desktop"),
            "[Desktop Entry]\nExec=o\n");
  UnregisterAutostart();  // absent again
}

// As a package installs it: the folder is root's, the entry is writable by
// the group allowed to run the program.  Leaving autostart hides the entry
// instead of deleting it; registering makes it plain again.
TEST_F(Autostart, EntryWritableInAFolderThatIsNot) {
  ASSERT_EQ(RegisterAutostart(kExe), 1);
  const std::string installed = ReadText(EntryFile());
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir / "xdg").c_str(), 0755), 0);
  ASSERT_EQ(chmod(EntryFile().c_str(), 0666), 0);
  ASSERT_EQ(chmod(autostartDir.c_str(), 0555), 0);

  EXPECT_EQ(RunWithoutFolderWrites([] {
              UnregisterAutostart();
              return IsAutostartRegistered(kExe);
            }),
            0);
  EXPECT_EQ(ReadText(EntryFile()), installed + "Hidden=true\n");
  EXPECT_EQ(StoredData(), "(none)");

  EXPECT_EQ(RunWithoutFolderWrites([] {
              return RegisterAutostart(kExe) + IsAutostartRegistered(kExe);
            }),
            2);
  EXPECT_EQ(ReadText(EntryFile()), installed);
  EXPECT_EQ(ModeOf(EntryFile()), 0666u);
  EXPECT_EQ(IsAutostartRegistered(kExe), 1);

  // An entry the writer may not change stays as it is.
  ASSERT_EQ(chmod(EntryFile().c_str(), 0644), 0);
  EXPECT_EQ(RunWithoutFolderWrites([] {
              UnregisterAutostart();
              return RegisterAutostart("/elsewhere/Movelinth");
            }),
            0);
  EXPECT_EQ(ReadText(EntryFile()), installed);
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
  EXPECT_EQ(RegisterAutostart(kExe), 0);
  EXPECT_EQ(IsAutostartRegistered(kExe), 0);
  UnregisterAutostart();
}

}  // namespace
