// The configuration file: the INI file service it relies on and the
// operations on cfg.ini built over it.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/atomic_file.h"
#include "platform/profile.h"
#include "settings/settings.h"
#include "tests/settings/temp_dir.h"
#include "tests/settings/unprivileged.h"

namespace {

using namespace std::string_literals;

// The bytes of UTF-16 LE text, as an editor saves "Unicode"; such a file
// begins with the byte order mark, u"\uFEFF".
std::string Utf16Le(std::u16string_view text) {
  std::string bytes;
  for (char16_t u : text) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

class ConfigFile : public ::testing::Test {
 protected:
  TempDir dir;
  const std::string ini = dir / "cfg.ini";
};

// --- INI reads --------------------------------------------------------------

struct ReadCase {
  const char* name;
  std::optional<std::string> file;  // none: no file
  const char* key;
  DWORD size;
  const char* expected;
};

const ReadCase kReadCases[] = {
    {"absent file", std::nullopt, "IP", 16, "dflt"},
    {"plain", "[Data]\nIP=192.168.0.1\n", "IP", 16, "192.168.0.1"},
    {"letter case of names", "[dAtA]\nip=127.0.0.4\n", "Ip", 16, "127.0.0.4"},
    {"blanks around names and =", "  [ Data ]  \n \t IP \t=  127.0.0.4 \t\n",
     "IP", 16, "127.0.0.4"},
    {"absent section", "[Other]\nIP=127.0.0.4\n", "IP", 16, "dflt"},
    {"absent key", "[Data]\nMAC=02-6C-3A-00-11-22\n", "IP", 16, "dflt"},
    {"key of another section", "[Data]\nMAC=x\n[Other]\nIP=127.0.0.9\n", "IP",
     16, "dflt"},
    {"section after another", "[Other]\nIP=127.0.0.9\n[Data]\nIP=127.0.0.4\n",
     "IP", 16, "127.0.0.4"},
    {"cut to 15", "[Data]\nIP=192.168.100.2001234\n", "IP", 16,
     "192.168.100.200"},
    {"cut to 17", "[Data]\nMAC=02-6C-3A-00-11-22-33\n", "MAC", 18,
     "02-6C-3A-00-11-22"},
    {"CRLF line ends", "[Data]\r\nIP=127.0.0.4\r\n", "IP", 16, "127.0.0.4"},
    {"commented-out key", "[Data]\n;IP=127.0.0.9\nIP=127.0.0.4\n", "IP", 16,
     "127.0.0.4"},
    {"first of two keys", "[Data]\nIP=127.0.0.11\nIP=127.0.0.22\n", "IP", 16,
     "127.0.0.11"},
    {"quoted value", "[Data]\nIP=\"127.0.0.4\"\n", "IP", 16, "127.0.0.4"},
    {"empty value is not absent", "[Data]\nIP=\n", "IP", 16, ""},
    {"no final line end", "[Data]\nIP=127.0.0.4", "IP", 16, "127.0.0.4"},
    {"byte order mark", "\xEF\xBB\xBF[Data]\nIP=127.0.0.4\n", "IP", 16,
     "127.0.0.4"},
    {"value holding =", "[Data]\nIP=a=b\n", "IP", 16, "a=b"},
    // Every line end that Windows takes: CR, LF and CR LF alike.
    {"CR line ends", "[Data]\rMAC=m\rIP=127.0.0.4\rLanguage=1\r", "IP", 16,
     "127.0.0.4"},
    {"CR line ends, unterminated last key", "[Other]\rIP=9\r[Data]\rIP=1.2.3.4",
     "IP", 16, "1.2.3.4"},
    {"CR CR LF line ends", "[Data]\r\r\nIP=127.0.0.4\r\r\nMAC=m\r\r\n", "IP",
     16, "127.0.0.4"},
    {"CR CR LF ends a cut value too", "[Data]\r\r\nMAC=02-6C-3A-00-1B-2F\r\r\n",
     "MAC", 18, "02-6C-3A-00-1B-2F"},
    {"mixed line ends", "[Other]\rIP=9\n[Data]\n\rMAC=m\r\nIP=127.0.0.4\r",
     "IP", 16, "127.0.0.4"},
    {"CR within a value ends it", "[Data]\nIP=127.0.0.4\r5\n", "IP", 16,
     "127.0.0.4"},
    // UTF-16 LE with its byte order mark, converted to the 8-bit text of the
    // program (UTF-8).
    {"UTF-16", Utf16Le(u"\uFEFF[Data]\r\nMAC=m\r\nIP=127.0.0.4\r\n"), "IP", 16,
     "127.0.0.4"},
    {"UTF-16 names in any case, blanks, quotes",
     Utf16Le(u"\uFEFF [ dATA ] \r\n\t ip =  \"127.0.0.4\" \r\n"), "IP", 16,
     "127.0.0.4"},
    {"UTF-16 with CR and CR CR LF line ends",
     Utf16Le(u"\uFEFF[Data]\rMAC=m\r\r\nIP=127.0.0.4\r"), "IP", 16,
     "127.0.0.4"},
    {"UTF-16 Chinese value", Utf16Le(u"\uFEFF[Data]\r\nIP=网关\r\n"), "IP", 16,
     "网关"},
    {"UTF-16 character beyond 16 bits",
     Utf16Le(u"\uFEFF[Data]\nIP=a\U0001D11E\n"), "IP", 16, "a\U0001D11E"},
    {"UTF-16 cut before a character that does not fit",
     Utf16Le(u"\uFEFF[Data]\r\nIP=1.2网关\r\n"), "IP", 9, "1.2网"},
    {"UTF-16 half a surrogate pair is no character",
     Utf16Le(u"\uFEFF[Data]\r\nIP=a\xD800"
             u"b\xDC00\r\n"),
     "IP", 16,
     "a\xEF\xBF\xBD"
     "b\xEF\xBF\xBD"},
    {"UTF-16 value ends at NUL", Utf16Le(u"\uFEFF[Data]\nIP=12\0 34\n"s), "IP",
     16, "12"},
    {"UTF-16 of odd length", Utf16Le(u"\uFEFF[Data]\nIP=127.0.0.4") + "\x01",
     "IP", 16, "127.0.0.4"},
    {"UTF-16 byte order mark only", "\xFF\xFE", "IP", 16, "dflt"},
    {"big-endian UTF-16 is not read",
     "\xFE\xFF"s + "\0[\0D\0a\0t\0a\0]\0\n\0I\0P\0=\0\x31\0\n"s, "IP", 16,
     "dflt"},
};

TEST_F(ConfigFile, ReadsValuesAsTheProfileFunctionsDo) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.name);
    unlink(ini.c_str());
    if (c.file) WriteText(ini, *c.file);
    char buf[64];
    std::memset(buf, 'Z', sizeof buf);
    DWORD n = GetPrivateProfileStringA("Data", c.key, "dflt", buf, c.size,
                                       ini.c_str());
    EXPECT_STREQ(buf, c.expected);
    EXPECT_EQ(n, std::strlen(c.expected));
    EXPECT_EQ(buf[c.size], 'Z') << "wrote past the buffer";
  }
}

// ReadIniLanguage takes the integer read's result as it is.
TEST_F(ConfigFile, LanguageValueBecomesAnInteger) {
  struct {
    const char* value;  // nullptr: no Language key
    int expected;
  } const cases[] = {
      {"0", 0},
      {"1", 1},
      {"5", 5},
      {"-1", -1},
      {"43981", 43981},
      {"", LANGUAGE_UNSET},
      {nullptr, LANGUAGE_UNSET},
      // Windows reads the number at the start of the value, 0 when there
      // is none.
      {"abc", 0},
      {"English", 0},
      {"-", 0},
      {"12abc", 12},
      {"+7", 7},
      {"\"5\"", 5},
      // Decimal, or hexadecimal, octal or binary after a prefix.
      {"0x1", 1},
      {"0x1F", 31},
      {"0x", 0},
      {"0o17", 15},
      {"0b101", 5},
      {"0b102", 2},
      {"010", 10},
      // A minus sign negates, and the number wraps as unsigned 32 bits.
      {"-0x10", -16},
      {"4294967297", 1},
      {"-4294967297", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    WriteText(ini, c.value ? std::string("[Data]\nLanguage=") + c.value + "\n"
                           : std::string("[Data]\nIP=127.0.0.4\n"));
    EXPECT_EQ(ReadIniLanguage(ini.c_str()), c.expected);
  }
  unlink(ini.c_str());
  EXPECT_EQ(ReadIniLanguage(ini.c_str()), LANGUAGE_UNSET);
}

// --- INI writes -------------------------------------------------------------

struct WriteCase {
  const char* name;
  std::optional<std::string> before;  // none: no file
  std::string after;
};

// Each case writes IP=10.0.0.1 into [Data].  What is written ends in CR LF,
// as Windows writes it; every line not written keeps its bytes.
const WriteCase kWriteCases[] = {
    {"creates the file", std::nullopt, "[Data]\r\nIP=10.0.0.1\r\n"},
    {"fills an empty file", "", "[Data]\r\nIP=10.0.0.1\r\n"},
    {"replaces in place",
     "; settings\n[Other]\nA=1\n[Data]\nIP=0.0.0.0\nMAC=m\n[Tail]\nB=2\n",
     "; settings\n[Other]\nA=1\n[Data]\nIP=10.0.0.1\r\nMAC=m\n[Tail]\nB=2\n"},
    {"keeps the file's spelling of the key", "[data]\n  ip = old  \n",
     "[data]\nip=10.0.0.1\r\n"},
    {"adds the key after the section's keys", "[Data]\nMAC=m\n\n[Other]\nK=v\n",
     "[Data]\nMAC=m\nIP=10.0.0.1\r\n\n[Other]\nK=v\n"},
    {"adds the key under a bare header", "[Data]\n; note\n",
     "[Data]\nIP=10.0.0.1\r\n; note\n"},
    {"adds the section at the end", "[App]\nX=1",
     "[App]\nX=1\r\n[Data]\r\nIP=10.0.0.1\r\n"},
    {"keeps CRLF line ends", "[Other]\r\nA=1\r\n",
     "[Other]\r\nA=1\r\n[Data]\r\nIP=10.0.0.1\r\n"},
    {"replaces only the first of two keys", "[Data]\nIP=1\nIP=2\n",
     "[Data]\nIP=10.0.0.1\r\nIP=2\n"},
    {"leaves a commented-out key", "[Data]\n;IP=127.0.0.9\n",
     "[Data]\nIP=10.0.0.1\r\n;IP=127.0.0.9\n"},
    {"ends an unterminated key", "[Data]\nIP=0.0.0.0",
     "[Data]\nIP=10.0.0.1\r\n"},
    {"adds after an unterminated key", "[Data]\nMAC=m",
     "[Data]\nMAC=m\r\nIP=10.0.0.1\r\n"},
    // CR alone ends a line: the key is found, not written a second time.
    {"CR: replaces the key", "[Data]\rIP=0.0.0.0\rLanguage=1\r",
     "[Data]\rIP=10.0.0.1\r\nLanguage=1\r"},
    {"CR: adds the key in its section", "[Data]\rMAC=m\r[Other]\rK=v\r",
     "[Data]\rMAC=m\rIP=10.0.0.1\r\n[Other]\rK=v\r"},
    {"CR: adds the section", "[Other]\rK=v\r",
     "[Other]\rK=v\r[Data]\r\nIP=10.0.0.1\r\n"},
    // CR CR LF: a line end and an empty line, which stays.
    {"CR CR LF: replaces the key", "[Data]\r\r\nIP=0.0.0.0\r\r\nMAC=m\r\r\n",
     "[Data]\r\r\nIP=10.0.0.1\r\n\r\nMAC=m\r\r\n"},
    {"CR CR LF: adds the key", "[Data]\r\r\nMAC=m\r\r\n",
     "[Data]\r\r\nMAC=m\rIP=10.0.0.1\r\n\r\n"},
    // UTF-16 LE stays UTF-16 LE.
    {"UTF-16: replaces the key",
     Utf16Le(u"\uFEFF[Data]\r\nIP=0.0.0.0\r\nName=网关\r\n"),
     Utf16Le(u"\uFEFF[Data]\r\nIP=10.0.0.1\r\nName=网关\r\n")},
    {"UTF-16: adds the key", Utf16Le(u"\uFEFF[Data]\nMAC=m\n[Other]\nK=v\n"),
     Utf16Le(u"\uFEFF[Data]\nMAC=m\nIP=10.0.0.1\r\n[Other]\nK=v\n")},
    {"UTF-16: adds the section", Utf16Le(u"\uFEFF[Other]\rK=v"),
     Utf16Le(u"\uFEFF[Other]\rK=v\r\n[Data]\r\nIP=10.0.0.1\r\n")},
    {"UTF-16: byte order mark only", "\xFF\xFE",
     Utf16Le(u"\uFEFF[Data]\r\nIP=10.0.0.1\r\n")},
    {"UTF-16: a stray last byte goes",
     Utf16Le(u"\uFEFF[Other]\r\nK=v\r\n") + "\x41",
     Utf16Le(u"\uFEFF[Other]\r\nK=v\r\n[Data]\r\nIP=10.0.0.1\r\n")},
};

TEST_F(ConfigFile, WritesChangeOnlyTheirKey) {
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(c.name);
    unlink(ini.c_str());
    if (c.before) WriteText(ini, *c.before);
    EXPECT_TRUE(
        WritePrivateProfileStringA("Data", "IP", "10.0.0.1", ini.c_str()));
    EXPECT_EQ(ReadText(ini), c.after);
  }
  EXPECT_EQ(dir.Names(), std::set<std::string>{"cfg.ini"})
      << "a temporary file was left behind";
}

TEST_F(ConfigFile, BindingAndLanguageRoundTrip) {
  struct {
    const char* ip;
    const char* mac;
    int language;
  } const cases[] = {
      {"192.168.0.1", "02-6C-3A-00-1B-2F", 0},
      {"10.255.255.254", "02-6c-3a-ab-cd-ef", 1},
      {"", "", -1},
      {"not an address", "junk", 43981},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip);
    WriteIniBinding(ini.c_str(), c.ip, c.mac);
    WriteIniLanguage(ini.c_str(), c.language);
    GatewayBinding b;
    std::memset(&b, 'Z', sizeof b);
    ReadIniBinding(ini.c_str(), &b);
    EXPECT_STREQ(b.szIp, c.ip);
    EXPECT_STREQ(b.szMac, c.mac);
    EXPECT_EQ(ReadIniLanguage(ini.c_str()), c.language);
  }
  EXPECT_EQ(ReadText(ini),
            "[Data]\r\nIP=not an address\r\nMAC=junk\r\nLanguage=43981\r\n");
}

// A cfg.ini saved by an editor with other line ends or as "Unicode": the
// stored binding and language come back, and Save and OK change them there
// instead of adding second keys that nothing reads.
TEST_F(ConfigFile, StoredSettingsSurviveEveryLineEndAndUtf16) {
  const char* const kStored =
      "[Data]|IP=192.168.0.1|MAC=02-6C-3A-00-1B-2F|"
      "Language=1|[Settings]|ProbeHost=127.0.0.9|";
  auto withLineEnd = [&](const char* eol) {
    std::string text;
    for (const char* p = kStored; *p != '\0'; ++p) {
      text += *p == '|' ? std::string(eol) : std::string(1, *p);
    }
    return text;
  };
  std::u16string utf16 = u"\uFEFF";
  for (char c : withLineEnd("\r\n")) utf16 += static_cast<char16_t>(c);
  struct {
    const char* name;
    std::string file;
    size_t unitSize;  // bytes of one character of the file's encoding
  } const cases[] = {
      {"CR", withLineEnd("\r"), 1},
      {"CR CR LF", withLineEnd("\r\r\n"), 1},
      {"UTF-16", Utf16Le(utf16), 2},
  };
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + 1)) {
      ++n;
    }
    return n;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(ini, c.file);
    GatewayBinding b;
    ReadIniBinding(ini.c_str(), &b);
    EXPECT_STREQ(b.szIp, "192.168.0.1");
    EXPECT_STREQ(b.szMac, "02-6C-3A-00-1B-2F");
    EXPECT_EQ(ReadIniLanguage(ini.c_str()), 1);
    char host[16];
    ReadProbeHost(ini.c_str(), host);
    EXPECT_STREQ(host, "127.0.0.9");

    WriteIniBinding(ini.c_str(), "10.0.0.1", "02-6c-3a-ab-cd-ef");
    WriteIniLanguage(ini.c_str(), 0);
    ReadIniBinding(ini.c_str(), &b);
    EXPECT_STREQ(b.szIp, "10.0.0.1");
    EXPECT_STREQ(b.szMac, "02-6c-3a-ab-cd-ef");
    EXPECT_EQ(ReadIniLanguage(ini.c_str()), 0);
    ReadProbeHost(ini.c_str(), host);
    EXPECT_STREQ(host, "127.0.0.9");
    const std::string after = ReadText(ini);
    const std::string equals = c.unitSize == 2 ? "=\0"s : "=";
    EXPECT_EQ(count(after, equals), count(c.file, equals))
        << "a key was added rather than replaced";
    EXPECT_EQ(after.size() % c.unitSize, 0u);
  }
}

// A UTF-16 file takes the program's 8-bit text (UTF-8) converted, so that it
// stays one encoding, and gives it back unchanged.
TEST_F(ConfigFile, Utf16FileTakesAndGivesConvertedText) {
  WriteText(ini, Utf16Le(u"\uFEFF[Data]\r\nIP=1\r\n"));
  struct {
    const char* section;
    const char* key;
    const char* value;
    const char* readBack;
  } const cases[] = {
      {"Data", "Name", "网关 \xF0\x9D\x84\x9E", "网关 \xF0\x9D\x84\x9E"},
      {"设置", "语言", "中文", "中文"},
      // What is no UTF-8 becomes the replacement character: a byte that
      // starts nothing, a sequence cut short, an encoded surrogate.
      {"Data", "Odd",
       "a\xFF"
       "b\xE4\xB8"
       "c\xED\xA0\x80",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(
        WritePrivateProfileStringA(c.section, c.key, c.value, ini.c_str()));
    char buf[64];
    GetPrivateProfileStringA(c.section, c.key, "", buf, sizeof buf,
                             ini.c_str());
    EXPECT_STREQ(buf, c.readBack);
  }
  EXPECT_EQ(
      ReadText(ini),
      Utf16Le(
          u"\uFEFF[Data]\r\nIP=1\r\nName=网关 \U0001D11E\r\n"
          u"Odd=a\uFFFDb\uFFFDc\uFFFD\uFFFD\uFFFD\r\n[设置]\r\n语言=中文\r\n"));
}

TEST_F(ConfigFile, OverlongStoredBindingIsCut) {
  WriteText(ini, "[Data]\nIP=192.168.100.200.5\nMAC=02-6C-3A-00-1B-2F-FF-EE\n");
  GatewayBinding b;
  ReadIniBinding(ini.c_str(), &b);
  EXPECT_STREQ(b.szIp, "192.168.100.200");
  EXPECT_STREQ(b.szMac, "02-6C-3A-00-1B-2F");
}

TEST_F(ConfigFile, AnotherProgramsContentSurvivesWrites) {
  const std::string before =
      "; Shared settings file\r\n"
      "[Viewer]\r\n"
      "Zoom = 150   ; percent\r\n"
      "\r\n"
      "[DATA]\r\n"
      "# kept as it is\r\n"
      "Owner=someone\r\n"
      "MAC = 00-00-00-00-00-00\r\n"
      "\r\n"
      "[Last]\r\n"
      "X=\"quoted\"\r\n";
  WriteText(ini, before);
  WriteIniBinding(ini.c_str(), "192.168.1.1", "02-6C-3A-00-1B-2F");
  WriteIniLanguage(ini.c_str(), 1);
  EXPECT_EQ(ReadText(ini),
            "; Shared settings file\r\n"
            "[Viewer]\r\n"
            "Zoom = 150   ; percent\r\n"
            "\r\n"
            "[DATA]\r\n"
            "# kept as it is\r\n"
            "Owner=someone\r\n"
            "MAC=02-6C-3A-00-1B-2F\r\n"
            "IP=192.168.1.1\r\n"
            "Language=1\r\n"
            "\r\n"
            "[Last]\r\n"
            "X=\"quoted\"\r\n");
  char buf[16];
  GetPrivateProfileStringA("Viewer", "Zoom", "", buf, sizeof buf, ini.c_str());
  EXPECT_STREQ(buf, "150   ; percent");
}

TEST_F(ConfigFile, DirectoryNamedCfgIniGivesDefaultsAndTakesNoWrites) {
  ASSERT_EQ(mkdir(ini.c_str(), 0755), 0);
  EXPECT_EQ(EnsureIniFile(ini.c_str()), 1);
  EXPECT_EQ(ReadIniLanguage(ini.c_str()), LANGUAGE_UNSET);
  GatewayBinding b;
  std::memset(&b, 'Z', sizeof b);
  ReadIniBinding(ini.c_str(), &b);
  EXPECT_STREQ(b.szIp, "");
  EXPECT_STREQ(b.szMac, "");
  EXPECT_FALSE(
      WritePrivateProfileStringA("Data", "IP", "127.0.0.4", ini.c_str()));
  WriteIniBinding(ini.c_str(), "127.0.0.4", "02-6C-3A-00-1B-2F");
  WriteIniLanguage(ini.c_str(), 1);
  char code[5];
  ReadDefaultExitCode(ini.c_str(), code);
  EXPECT_STREQ(code, "7095");
  EXPECT_TRUE(IsDirectory(ini));
  EXPECT_EQ(dir.Names(), std::set<std::string>{"cfg.ini"});
}

TEST_F(ConfigFile, EnsureIniFile) {
  // Absent: an empty file appears.
  EXPECT_EQ(EnsureIniFile(ini.c_str()), 1);
  EXPECT_EQ(ReadText(ini), "");
  EXPECT_EQ(dir.Names(), std::set<std::string>{"cfg.ini"});
  // Present: left exactly as it was.
  WriteText(ini, "[Data]\nIP=127.0.0.4\n");
  EXPECT_EQ(EnsureIniFile(ini.c_str()), 1);
  EXPECT_EQ(ReadText(ini), "[Data]\nIP=127.0.0.4\n");
  // Cannot be created: its directory is a file.
  WriteText(dir / "plain", "x");
  EXPECT_EQ(EnsureIniFile((dir / "plain/cfg.ini").c_str()), 0);
  // A refused (empty) path cannot be created either.
  EXPECT_EQ(EnsureIniFile(""), 0);
}

// --- atomic replacement
// -------------------------------------------------------

TEST_F(ConfigFile, WriteKeepsTheFilesModeAndFollowsLinks) {
  WriteText(ini, "[Data]\nIP=127.0.0.11\n");
  ASSERT_EQ(chmod(ini.c_str(), 0640), 0);
  WriteIniLanguage(ini.c_str(), 1);
  EXPECT_EQ(ModeOf(ini), 0640u);

  const std::string real = dir / "real.ini";
  const std::string link = dir / "link.ini";
  WriteText(real, "[Data]\n");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  WriteIniLanguage(link.c_str(), 0);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadText(real), "[Data]\nLanguage=0\r\n");
}

// The installed program's cfg.ini: writable by the group allowed to run
// the program, in a folder that is not.  Writes go into the file itself.
TEST_F(ConfigFile, WritableFileInAFolderThatIsNot) {
  WriteText(ini, "[Data]\nIP=127.0.0.11\nMAC=02-6C-3A-00-1B-2F\n");
  ASSERT_EQ(chmod(ini.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  const std::string path = ini;
  EXPECT_EQ(RunWithoutFolderWrites([&path] {
              WriteIniBinding(path.c_str(), "127.0.0.2", "02-6C-3A-00-00-01");
              WriteIniLanguage(path.c_str(), 1);
              return 0;
            }),
            0);
  EXPECT_EQ(ReadText(ini),
            "[Data]\nIP=127.0.0.2\r\nMAC=02-6C-3A-00-00-01\r\nLanguage=1\r\n");
  EXPECT_EQ(ModeOf(ini), 0666u);

  // Shorter text than before: nothing of the old text is left at the end.
  EXPECT_EQ(RunWithoutFolderWrites([&path] {
              return WritePrivateProfileStringA("Data", "IP", "10.0.0.1",
                                                path.c_str())
                         ? 0
                         : 1;
            }),
            0);
  const std::string shorter =
      "[Data]\nIP=10.0.0.1\r\nMAC=02-6C-3A-00-00-01\r\nLanguage=1\r\n";
  EXPECT_EQ(ReadText(ini), shorter);

  // A file the writer may not change either: the write fails.
  ASSERT_EQ(chmod(ini.c_str(), 0644), 0);
  EXPECT_EQ(RunWithoutFolderWrites([&path] {
              return WritePrivateProfileStringA("Data", "IP", "127.0.0.3",
                                                path.c_str())
                         ? 1
                         : 0;
            }),
            0);
  EXPECT_EQ(ReadText(ini), shorter);
  EXPECT_EQ(dir.Names(), std::set<std::string>{"cfg.ini"});
  chmod(dir.path().c_str(), 0700);
}

TEST_F(ConfigFile, NewFileTakesTheUmask) {
  mode_t old = umask(027);
  WriteIniLanguage(ini.c_str(), 0);
  umask(old);
  EXPECT_EQ(ModeOf(ini), 0640u);
}

// A full disk, simulated by a file-size limit: the write fails and the old
// file stays whole, with no temporary file left beside it.
TEST_F(ConfigFile, FailedWriteLeavesTheOldFileIntact) {
  std::string before = "[Data]\nIP=192.168.0.1\nMAC=02-6C-3A-00-1B-2F\n";
  before += "[Padding]\n";
  for (int i = 0; i < 1000; ++i) before += "K" + std::to_string(i) + "=v\n";
  WriteText(ini, before);
  ASSERT_GT(before.size(), 4096u);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {2048, 2048};
    setrlimit(RLIMIT_FSIZE, &lim);
    BOOL ok = WritePrivateProfileStringA("Data", "IP", "10.0.0.1", ini.c_str());
    _exit(ok ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write claimed success";
  EXPECT_EQ(ReadText(ini), before);
  EXPECT_EQ(dir.Names(), std::set<std::string>{"cfg.ini"});
}

TEST_F(ConfigFile, WriteIntoMissingDirectoryFailsQuietly) {
  const std::string lost = dir / "missing/cfg.ini";
  EXPECT_FALSE(WritePrivateProfileStringA("Data", "IP", "1", lost.c_str()));
  WriteIniBinding(lost.c_str(), "127.0.0.4", "02-6C-3A-00-1B-2F");
  EXPECT_EQ(dir.Names(), std::set<std::string>{});
}

// --- what is no regular file, and what may not be written -------------------

// Nothing but a regular file is read or written, and nothing else at the
// path is opened in a way that could block: a FIFO without a writer would
// hang the start and every Save.
TEST_F(ConfigFile, AnythingButARegularFileReadsAsAbsentAndTakesNoWrite) {
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  struct {
    const char* name;
    std::function<int(const std::string&)> make;
    mode_t type;  // what is at the path, before and after
  } const cases[] = {
      {"FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0666); },
       S_IFIFO},
      {"directory", [](const std::string& p) { return mkdir(p.c_str(), 0755); },
       S_IFDIR},
      {"link to a FIFO",
       [&](const std::string& p) { return symlink(fifo.c_str(), p.c_str()); },
       S_IFIFO},
      {"link to a device",
       [](const std::string& p) { return symlink("/dev/null", p.c_str()); },
       S_IFCHR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.make(ini), 0);
    EXPECT_EQ(EnsureIniFile(ini.c_str()), 1);
    EXPECT_EQ(ReadIniLanguage(ini.c_str()), LANGUAGE_UNSET);
    GatewayBinding b;
    std::memset(&b, 'Z', sizeof b);
    ReadIniBinding(ini.c_str(), &b);
    EXPECT_STREQ(b.szIp, "");
    EXPECT_STREQ(b.szMac, "");
    EXPECT_FALSE(
        WritePrivateProfileStringA("Data", "IP", "127.0.0.4", ini.c_str()));
    WriteIniBinding(ini.c_str(), "127.0.0.4", "02-6C-3A-00-1B-2F");
    WriteIniLanguage(ini.c_str(), 1);
    struct stat st;
    ASSERT_EQ(stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"cfg.ini", "fifo"}));
    if (c.type == S_IFDIR) {
      rmdir(ini.c_str());
    } else {
      unlink(ini.c_str());
    }
  }
}

// Runs body in a child process as a user without privileges: "nobody" when
// the tests run as root, else the user running them.  Gives the body's
// result, or -1 when the child did not end normally.
int AsUnprivileged(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
                           setuid(65534) != 0)) {
      _exit(99);
    }
    _exit(body());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::set<std::string> NamesIn(const std::string& path) {
  std::set<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
  }
  return names;
}

ino_t InodeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// As Windows: a file the user may not write is left alone, and a writable
// file in a folder the user may not write into is still written.
TEST_F(ConfigFile, WritesFollowTheUsersRightToTheFileNotToItsDirectory) {
  const bool root = geteuid() == 0;
  enum Outcome { kRefused, kInPlace, kReplaced };
  struct {
    const char* name;
    mode_t fileMode;
    mode_t dirMode;
    bool onlyAsRoot;  // the case needs a file owned by another user
    Outcome outcome;
  } const cases[] = {
      {"read-only file", 0444, 0777, false, kRefused},
      {"another user's file", 0644, 0777, true, kRefused},
      {"writable file, closed directory", 0666, 0555, false, kInPlace},
      {"writable file, open directory", 0666, 0777, false, kReplaced},
  };
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string sub = dir / "d";
  const std::string file = sub + "/cfg.ini";
  const std::string before =
      "; kept\n[Data]\nIP=192.168.0.1\nMAC=02-6C-3A-00-1B-2F\n";
  for (const auto& c : cases) {
    if (c.onlyAsRoot && !root) continue;
    SCOPED_TRACE(c.name);
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    WriteText(file, before);
    ASSERT_EQ(chmod(file.c_str(), c.fileMode), 0);
    ASSERT_EQ(chmod(sub.c_str(), c.dirMode), 0);
    const ino_t inode = InodeOf(file);

    const int written = AsUnprivileged([&] {
      return WritePrivateProfileStringA("Data", "IP", "10.0.0.1",
                                        file.c_str()) &&
                     WritePrivateProfileStringA("Data", "Language", "1",
                                                file.c_str())
                 ? 1
                 : 0;
    });
    ASSERT_GE(written, 0);
    ASSERT_NE(written, 99) << "cannot drop privileges";
    if (c.outcome == kRefused) {
      EXPECT_EQ(written, 0);
      EXPECT_EQ(ReadText(file), before);
    } else {
      EXPECT_EQ(written, 1);
      EXPECT_EQ(ReadText(file),
                "; kept\n[Data]\nIP=10.0.0.1\r\nMAC=02-6C-3A-00-1B-2F\n"
                "Language=1\r\n");
      // (A replaced file may get its old inode number again, so only the
      // change in place is told by it.)
      if (c.outcome == kInPlace) {
        EXPECT_EQ(InodeOf(file), inode);
      }
    }
    EXPECT_EQ(ModeOf(file), c.fileMode);
    ASSERT_EQ(chmod(sub.c_str(), 0755), 0);
    EXPECT_EQ(NamesIn(sub), std::set<std::string>{"cfg.ini"})
        << "a temporary file was left behind";
    unlink(file.c_str());
    rmdir(sub.c_str());
  }
}

// The in-place change over files of several pieces: moving the rest of the
// file forwards or backwards by small and large amounts must give exactly
// the spliced content, in the same file.
TEST_F(ConfigFile, InPlaceChangeGivesTheSplicedContent) {
  std::string base(300000, '\0');
  for (size_t i = 0; i < base.size(); ++i) {
    base[i] = static_cast<char>('!' + (i * 7) % 90);
  }
  const size_t n = base.size();
  struct {
    const char* name;
    std::string file;
    size_t from, to;
    std::string text;
  } const cases[] = {
      {"one byte more at the start", base, 0, 0, "X"},
      {"far more in the middle", base, 100000, 100010,
       std::string(200010, 'm')},
      {"one byte less", base, 5, 6, ""},
      {"far less", base, 10000, 260000, "abc"},
      {"same length at the end", base, n - 3, n, "xyz"},
      {"appended", base, n, n, "tail\n"},
      {"into an empty file", "", 0, 0, "[Data]\nIP=1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(ini, c.file);
    const ino_t inode = InodeOf(ini);
    int fd = open(ini.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const movelinth_posix::FileVersion version = movelinth_posix::VersionOf(fd);
    close(fd);
    ASSERT_EQ(movelinth_posix::SpliceFileInPlace(ini.c_str(), version, c.from,
                                                 c.to, c.text),
              1);
    const std::string expected =
        c.file.substr(0, c.from) + c.text + c.file.substr(c.to);
    const std::string now = ReadText(ini);
    EXPECT_EQ(now.size(), expected.size());
    EXPECT_TRUE(now == expected) << "content differs";
    EXPECT_EQ(InodeOf(ini), inode);
  }

  // A file changed since it was read is not the one the change was made
  // for.
  WriteText(ini, "[Data]\nIP=1\n");
  int fd = open(ini.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const movelinth_posix::FileVersion version = movelinth_posix::VersionOf(fd);
  close(fd);
  WriteText(ini, "[Data]\nIP=12\n");
  EXPECT_EQ(
      movelinth_posix::SpliceFileInPlace(ini.c_str(), version, 10, 11, "2"), 0);
  EXPECT_EQ(ReadText(ini), "[Data]\nIP=12\n");
}

// Lengthening in place on a full disk (a file-size limit here) fails before
// any old byte is touched, and leaves the file as it was.
TEST_F(ConfigFile, FailedInPlaceChangeLeavesTheOldFileIntact) {
  std::string before = "[Data]\nIP=1\n";
  for (int i = 0; i < 1000; ++i) before += "K" + std::to_string(i) + "=v\n";
  WriteText(ini, before);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {before.size(), before.size()};
    setrlimit(RLIMIT_FSIZE, &lim);
    int fd = open(ini.c_str(), O_RDONLY);
    const movelinth_posix::FileVersion version = movelinth_posix::VersionOf(fd);
    close(fd);
    int ok = movelinth_posix::SpliceFileInPlace(ini.c_str(), version, 10, 11,
                                                "10.0.0.1");
    _exit(ok ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the change claimed success";
  EXPECT_EQ(ReadText(ini), before);
}

// Files are read in pieces of 64 KiB: a CR LF, a UTF-16 unit or a pair of
// surrogates split between two pieces is still one line end or one
// character.  Each file is tried with the split moved over a few bytes.
TEST_F(ConfigFile, NothingIsSplitBetweenPieces) {
  const size_t kPiece = 64 * 1024;
  for (size_t shift = 0; shift < 6; ++shift) {
    SCOPED_TRACE(shift);
    // The line end after X falls on the pieces' border: a new key goes
    // after the whole line end, not between CR and LF.
    std::string x = "X=" + std::string(kPiece - 12 + shift, 'v');
    WriteText(ini, "[Data]\r\n" + x + "\r\n[Other]\r\n");
    ASSERT_TRUE(WritePrivateProfileStringA("Data", "IP", "1", ini.c_str()));
    EXPECT_TRUE(ReadText(ini) == "[Data]\r\n" + x + "\r\nIP=1\r\n[Other]\r\n");

    // The same in UTF-16, with a character of two surrogates before the
    // line end: the border falls after, between and before its units, and
    // between CR and LF.
    const size_t before = kPiece / 2 - 14 + shift;
    const std::u16string y =
        u"X=" + std::u16string(before, u'v') + u"\U0001D11E";
    WriteText(ini, Utf16Le(u"\uFEFF[Data]\r\n" + y + u"\r\n[Other]\r\n"));
    char buf[kPiece];
    GetPrivateProfileStringA("Data", "X", "", buf, sizeof buf, ini.c_str());
    EXPECT_TRUE(buf == std::string(before, 'v') + "\xF0\x9D\x84\x9E");
    ASSERT_TRUE(WritePrivateProfileStringA("Data", "IP", "1", ini.c_str()));
    EXPECT_TRUE(ReadText(ini) ==
                Utf16Le(u"\uFEFF[Data]\r\n" + y + u"\r\nIP=1\r\n[Other]\r\n"));
  }
  // Of a UTF-16 line longer than what is looked at, whole characters.
  WriteText(ini, Utf16Le(u"\uFEFF[Data]\r\nIP=" +
                         std::u16string(kPiece / 2, u'网') + u"\r\n"));
  std::vector<char> buf(4 * kPiece);
  GetPrivateProfileStringA("Data", "IP", "", buf.data(), buf.size(),
                           ini.c_str());
  const std::string value = buf.data();
  EXPECT_GT(value.size(), kPiece - 6);
  EXPECT_EQ(value.size() % 3, 0u);
  EXPECT_EQ(value.substr(value.size() - 3), "网");
}

// A file far larger than any configuration file is read and written in one
// pass with small memory (the benchmark bench_ini measures time and peak
// memory); here only the outcome counts.
TEST_F(ConfigFile, HugeFileIsReadAndWrittenWhole) {
  std::string padding = "[Padding]\n";
  const std::string line = "Key=" + std::string(60, 'v') + "\n";
  while (padding.size() < 50u * 1024 * 1024) padding += line;
  struct {
    const char* name;
    std::string file;
    const char* ip;  // expected read
    int language;    // expected read
  } const cases[] = {
      {"50 MB of lines before the section",
       padding + "[Data]\nIP=192.168.0.1\nLanguage=1\n", "192.168.0.1", 1},
      {"one line of 50 MB",
       "[Data]\nLanguage=0\nIP=" + std::string(50u * 1024 * 1024, '7') + "\n",
       "777777777777777", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(ini, c.file);
    GatewayBinding b;
    ReadIniBinding(ini.c_str(), &b);
    EXPECT_STREQ(b.szIp, c.ip);
    EXPECT_EQ(ReadIniLanguage(ini.c_str()), c.language);
    WriteIniLanguage(ini.c_str(), 1 - c.language);
    EXPECT_EQ(ReadIniLanguage(ini.c_str()), 1 - c.language);
    std::string expected = c.file;
    const std::string from = "Language=" + std::to_string(c.language) + "\n";
    expected.replace(expected.find(from), from.size(),
                     "Language=" + std::to_string(1 - c.language) + "\r\n");
    EXPECT_TRUE(ReadText(ini) == expected) << "content differs";
  }
}

// --- the path ----------------------------------------------------------------

TEST(BuildIniPath, DerivesThePathOrRefuses) {
  const std::string longDir = "/" + std::string(240, 'd') + "/";
  const std::string exe259 = longDir + std::string(259 - longDir.size(), 'e');
  const std::string dir258 = "/" + std::string(257, 'd') + "/";
  struct {
    const char* name;
    std::string exe;
    size_t size;
    std::string expected;
  } const cases[] = {
      {"usual", "/opt/movelinth/Movelinth", kIniPathSize,
       "/opt/movelinth/cfg.ini"},
      {"root of the file system", "/Movelinth", kIniPathSize, "/cfg.ini"},
      {"exactly fits", "/ab/x", 12, "/ab/cfg.ini"},
      {"one short", "/ab/x", 11, ""},
      {"no separator", "Movelinth", kIniPathSize, ""},
      {"longest executable path", exe259, kIniPathSize, longDir + "cfg.ini"},
      {"directory too long for MAX_PATH", dir258 + "x", MAX_PATH, ""},
      {"same in the larger buffer", dir258 + "x", kIniPathSize,
       dir258 + "cfg.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char buf[kIniPathSize + 16];
    std::memset(buf, 'Z', sizeof buf);
    BuildIniPath(c.exe.c_str(), buf, c.size);
    EXPECT_EQ(std::string(buf), c.expected);
    for (size_t i = c.size; i < sizeof buf; ++i) {
      ASSERT_EQ(buf[i], 'Z') << "wrote past the buffer at " << i;
    }
  }
}

// --- the read-only settings
// ---------------------------------------------------

TEST_F(ConfigFile, DefaultExitCodeAcceptsOnlyFourPrintableCharacters) {
  struct {
    const char* file;
    const char* expected;
  } const cases[] = {
      {nullptr, "7095"},
      {"[Data]\nIP=127.0.0.4\n", "7095"},
      {"[Settings]\nDefaultExitCode=1234\n", "1234"},
      {"[settings]\ndefaultexitcode = a!Z~ \n", "a!Z~"},
      {"[Settings]\nDefaultExitCode=12 4\n", "12 4"},
      {"[Settings]\nDefaultExitCode=123\n", "7095"},
      {"[Settings]\nDefaultExitCode=12345\n", "7095"},
      {"[Settings]\nDefaultExitCode=\n", "7095"},
      {"[Settings]\nDefaultExitCode=12\t4\n", "7095"},
      {"[Settings]\nDefaultExitCode=12\xC3\xA9\n", "7095"},
      {"[Settings]\nDefaultExitCode=\"4321\"\n", "4321"},
      {"[Data]\nDefaultExitCode=1234\n", "7095"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "(no file)");
    unlink(ini.c_str());
    if (c.file != nullptr) WriteText(ini, c.file);
    char code[5 + 8];
    std::memset(code, 'Z', sizeof code);
    ReadDefaultExitCode(ini.c_str(), code);
    EXPECT_STREQ(code, c.expected);
    EXPECT_EQ(code[5], 'Z') << "wrote past five characters";
  }
  std::string longValue = "[Settings]\nDefaultExitCode=";
  longValue += std::string(300, '7') + "\n";
  WriteText(ini, longValue);
  char code[5];
  ReadDefaultExitCode(ini.c_str(), code);
  EXPECT_STREQ(code, "7095");
}

TEST_F(ConfigFile, ProbeHostAcceptsOnlyDottedDecimalIpv4) {
  struct {
    const char* value;  // nullptr: no key
    const char* expected;
  } const cases[] = {
      {nullptr, kDefaultProbeHost},
      {"192.168.1.1", "192.168.1.1"},
      {"10.0.0.1", "10.0.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"  127.0.0.9  ", "127.0.0.9"},
      {"256.0.0.1", kDefaultProbeHost},
      {"127.0.1", kDefaultProbeHost},
      {"127.0.0.1.5", kDefaultProbeHost},
      {"127..0.1", kDefaultProbeHost},
      {"127.0.0.", kDefaultProbeHost},
      {"127.0.0.01", kDefaultProbeHost},
      {"127.0.0.1x", kDefaultProbeHost},
      {"-127.0.0.1", kDefaultProbeHost},
      {"1270.0.0.1", kDefaultProbeHost},
      {"0x7f.0.0.1", kDefaultProbeHost},
      {"localhost", kDefaultProbeHost},
      {"", kDefaultProbeHost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    WriteText(ini, c.value ? std::string("[Settings]\nProbeHost=") + c.value
                           : std::string("[Settings]\n"));
    char host[16 + 8];
    std::memset(host, 'Z', sizeof host);
    ReadProbeHost(ini.c_str(), host);
    EXPECT_STREQ(host, c.expected);
    EXPECT_EQ(host[16], 'Z') << "wrote past sixteen characters";
  }
}

}  // namespace
