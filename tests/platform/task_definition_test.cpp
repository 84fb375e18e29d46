// The elevated task's definition as the Task Scheduler receives it: read
// back with an XML parser, whatever characters the path holds, and naming
// its user by the SID string only.

#include <gtest/gtest.h>

#include <QString>
#include <QXmlStreamReader>
#include <map>
#include <string>

#include "platform/win/task_xml.h"

namespace {

// Every element's text by its path ("Task/Settings/Priority"), how often
// each path occurs, and the attributes as "path@name".
struct ParsedTask {
  std::map<std::string, std::string> text;
  std::map<std::string, int> count;
  std::string error;
};

ParsedTask Parse(const std::wstring& xml) {
  ParsedTask parsed;
  QXmlStreamReader reader(QString::fromStdWString(xml));
  std::string path;
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement()) {
      if (!path.empty()) path += '/';
      path += reader.name().toString().toStdString();
      ++parsed.count[path];
      for (const auto& a : reader.attributes()) {
        parsed.text[path + "@" + a.name().toString().toStdString()] =
            a.value().toString().toStdString();
      }
    } else if (reader.isCharacters() && !reader.isWhitespace()) {
      parsed.text[path] += reader.text().toString().toStdString();
    } else if (reader.isEndElement()) {
      const size_t slash = path.rfind('/');
      path.erase(slash == std::string::npos ? 0 : slash);
    }
  }
  if (reader.hasError()) parsed.error = reader.errorString().toStdString();
  return parsed;
}

std::string Utf8(const std::wstring& s) {
  return QString::fromStdWString(s).toStdString();
}

TEST(ElevatedTask, DefinitionReadsBackForEveryPath) {
  struct {
    const wchar_t* userSid;
    const wchar_t* exe;
    const wchar_t* folder;
  } const cases[] = {
      {L"S-1-5-21-1004336348-1177238915-682003330-1001",
       L"C:\\Program Files\\Movelinth\\Movelinth.exe",
       L"C:\\Program Files\\Movelinth"},
      // Characters that a file name may hold and XML must escape.
      {L"S-1-5-21-1004336348-1177238915-682003330-1002",
       L"C:\\Tools & Co\\O'Neil \"x\"\\Movelinth.exe",
       L"C:\\Tools & Co\\O'Neil \"x\""},
      // An account of Microsoft Entra ID, whose name may not resolve.
      {L"S-1-12-1-2043219345-1143934839-3156571308-2951363430",
       L"D:\\\u5de5\u5177\\Movelinth.exe", L"D:\\\u5de5\u5177"},
      {L"S-1-5-18", L"C:\\Movelinth.exe", L"C:\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.exe));
    const ParsedTask task = Parse(ElevatedTaskXml(c.userSid, c.exe));
    ASSERT_EQ(task.error, "");
    const std::map<std::string, std::string> expected = {
        {"Task/Principals/Principal/UserId", Utf8(c.userSid)},
        {"Task/Principals/Principal/LogonType", "InteractiveToken"},
        {"Task/Principals/Principal/RunLevel", "HighestAvailable"},
        {"Task/Actions/Exec/Command", "\"" + Utf8(c.exe) + "\""},
        {"Task/Actions/Exec/WorkingDirectory", Utf8(c.folder)},
        {"Task/Settings/MultipleInstancesPolicy", "IgnoreNew"},
        {"Task/Settings/ExecutionTimeLimit", "PT0S"},
        {"Task/Settings/DisallowStartIfOnBatteries", "false"},
        {"Task/Settings/StopIfGoingOnBatteries", "false"},
        {"Task/Settings/AllowStartOnDemand", "true"},
        {"Task/Settings/Enabled", "true"},
    };
    for (const auto& e : expected) {
      const auto it = task.text.find(e.first);
      ASSERT_NE(it, task.text.end()) << e.first;
      EXPECT_EQ(it->second, e.second) << e.first;
    }
    // The action runs under the principal the definition names.
    EXPECT_EQ(task.text.at("Task/Actions@Context"),
              task.text.at("Task/Principals/Principal@id"));
    // One principal, one action, and no trigger: the task runs only when
    // the program starts it.
    EXPECT_EQ(task.count.at("Task/Principals/Principal"), 1);
    EXPECT_EQ(task.count.at("Task/Actions/Exec"), 1);
    EXPECT_EQ(task.count.count("Task/Triggers"), 0u);
    EXPECT_EQ(task.count.count("Task/Actions/Exec/Arguments"), 0u);
  }
}

// An account name in the user's place would have to resolve again each
// time the scheduler reads the task: no definition is made for one, nor
// for anything else that is not a SID string.
TEST(ElevatedTask, NoDefinitionForAUserThatIsNoSid) {
  const wchar_t* const users[] = {
      L"PC\\alice",
      L"AzureAD\\JohnDoe",
      L"john@contoso.com",
      L"",
      L"S-1-",
      L"S-1-5",
      L"S-1-5-",
      L"S-1-5--18",
      L"S-1-5-21-x-1001",
      L"s-1-5-18",
      L"S-1-5-18 ",
      L"S-1-5-21-1004336348-1177238915-682003330-1001-1-2-3-4-5-6-7-8-9-10-11",
  };
  for (const wchar_t* user : users) {
    SCOPED_TRACE(Utf8(user));
    EXPECT_FALSE(IsSidString(user));
    EXPECT_EQ(ElevatedTaskXml(user, L"C:\\Program Files\\M\\Movelinth.exe"),
              L"");
  }
}

}  // namespace
