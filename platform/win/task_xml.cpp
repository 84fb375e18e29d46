// The elevated task's definition.  The Task Scheduler takes it as a whole
// document, so that every property is stated once, in the form the
// scheduler stores, rather than set one by one through its object model.
#include "platform/win/task_xml.h"

namespace {

// Text for an XML element's content.
std::wstring XmlEscaped(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    switch (c) {
      case L'&':
        out += L"&amp;";
        break;
      case L'<':
        out += L"&lt;";
        break;
      case L'>':
        out += L"&gt;";
        break;
      case L'"':
        out += L"&quot;";
        break;
      case L'\'':
        out += L"&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

bool IsSidString(const std::wstring& text) {
  if (text.compare(0, 4, L"S-1-") != 0) return false;
  int nParts = 0;
  size_t cchPart = 0;
  for (size_t i = 4; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'-') {
      if (cchPart == 0) return false;
      ++nParts;
      cchPart = 0;
    } else if (c >= L'0' && c <= L'9' && cchPart < 15) {
      ++cchPart;
    } else {
      return false;
    }
  }
  if (cchPart == 0) return false;
  ++nParts;
  // The authority, then the sub-authorities.
  return nParts >= 2 && nParts <= 16;
}

std::wstring QuotedPath(const std::wstring& path) {
  return L"\"" + path + L"\"";
}

// The task in the Task Scheduler's own XML form: the interactive user's
// own token with highest rights, the executable (quoted, since a path with
// blanks would otherwise be split at the first one) as the one action, no
// trigger, one instance at a time, no time limit, on batteries too, at the
// normal priority of a program the user starts.
std::wstring ElevatedTaskXml(const std::wstring& userSid,
                             const std::wstring& exe) {
  if (!IsSidString(userSid)) return std::wstring();
  const size_t slash = exe.find_last_of(L"\\/");
  std::wstring folder =
      slash != std::wstring::npos ? exe.substr(0, slash) : std::wstring();
  // "C:" alone names the drive's current directory, not its root.
  if (folder.size() == 2 && folder[1] == L':') folder += L'\\';
  std::wstring xml =
      L"<Task version=\"1.2\" "
      L"xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
      L"  <RegistrationInfo>\n"
      L"    <Description>Starts Movelinth with administrator rights in the "
      L"user's session.</Description>\n"
      L"  </RegistrationInfo>\n"
      L"  <Principals>\n"
      L"    <Principal id=\"Author\">\n"
      L"      <UserId>" +
      XmlEscaped(userSid) +
      L"</UserId>\n"
      L"      <LogonType>InteractiveToken</LogonType>\n"
      L"      <RunLevel>HighestAvailable</RunLevel>\n"
      L"    </Principal>\n"
      L"  </Principals>\n"
      L"  <Settings>\n"
      L"    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
      L"    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
      L"    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
      L"    <AllowStartOnDemand>true</AllowStartOnDemand>\n"
      L"    <Enabled>true</Enabled>\n"
      L"    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n"
      L"    <Priority>4</Priority>\n"
      L"  </Settings>\n"
      L"  <Actions Context=\"Author\">\n"
      L"    <Exec>\n"
      L"      <Command>" +
      XmlEscaped(QuotedPath(exe)) + L"</Command>\n";
  if (!folder.empty()) {
    xml += L"      <WorkingDirectory>" + XmlEscaped(folder) +
           L"</WorkingDirectory>\n";
  }
  xml +=
      L"    </Exec>\n"
      L"  </Actions>\n"
      L"</Task>\n";
  return xml;
}
