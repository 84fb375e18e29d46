/* A library planted beside the program under the name of a system one
 * (built as iphlpapi.dll): when anything loads it, it creates the file
 * "<its own path>.loaded".  The Wine tests look for that mark. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved) {
  (void)pReserved;
  if (dwReason == DLL_PROCESS_ATTACH) {
    WCHAR szPath[MAX_PATH + 8];
    const DWORD cch = GetModuleFileNameW(hInstance, szPath, MAX_PATH);
    if (cch > 0 && cch < MAX_PATH) {
      lstrcpyW(szPath + cch, L".loaded");
      HANDLE hFile = CreateFileW(szPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, NULL);
      if (hFile != INVALID_HANDLE_VALUE) CloseHandle(hFile);
    }
  }
  return TRUE;
}
