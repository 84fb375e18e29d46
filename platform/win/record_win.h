// The event source that the records of this process carry: "Movelinth",
// the window program's, unless set otherwise before the first record (the
// service records under a source of its own).  pszSource must outlive the
// process's records.
#pragma once

void SetSystemRecordSource(const wchar_t* pszSource);
