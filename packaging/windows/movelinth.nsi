; The Windows installer of Movelinth.
;
;   makensis -DVERSION=1.0.0 -DEXE=<Movelinth.exe>
;            -DSERVICE_EXE=<MovelinthService.exe> -DOUTFILE=<setup.exe>
;            -DICON=<main.ico> [-DX64] movelinth.nsi
;
; scripts/build-windows.sh runs it for the 32-bit release program and, with
; X64, for the 64-bit one that the tests run under Wine.  Both put the
; program into the Program Files folder of their own width, which only
; administrators may change: the elevated autostart task must never run a
; file that a normal user could replace.
;
; It installs the service "Movelinth" (MovelinthService.exe --install:
; automatic start as LocalSystem, started at once), which guards the
; binding of cfg.ini in the install folder from boot for every session; the
; window program keeps its Run value and is each session's view of it.  The
; uninstaller stops the service, which deletes its own entries, and
; removes it.

Unicode true
ManifestDPIAware true
SetCompressor /SOLID lzma

!ifndef VERSION | EXE | SERVICE_EXE | OUTFILE | ICON
  !error "VERSION, EXE, SERVICE_EXE, OUTFILE and ICON must be defined"
!endif

!define APP "Movelinth"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Movelinth"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; Task Manager's start-up list keeps its "disabled" mark of a Run value
; here, under Run32 for a 32-bit program on a 64-bit Windows, else Run.
!define APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved"
; The program's source in the Application event log; its texts are the
; message table inside the executable.
!define EVENT_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\Movelinth"
; The service's own source, with the same texts inside its executable.
!define SERVICE_EVENT_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\MovelinthService"

Name "${APP}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
!ifdef X64
  Target amd64-unicode
  InstallDir "$PROGRAMFILES64\${APP}"
!else
  Target x86-unicode
  InstallDir "$PROGRAMFILES\${APP}"
!endif

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${APP}"
VIAddVersionKey /LANG=1033 "CompanyName" "${APP}"
VIAddVersionKey /LANG=1033 "FileDescription" "${APP} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright 2026 Movelinth developers"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
; The installer is elevated, so the program started here registers its
; autostart entries at once.
!define MUI_FINISHPAGE_RUN "$INSTDIR\Movelinth.exe"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString MSG_RUNNING ${LANG_ENGLISH} "Movelinth is running. Leave it through its Exit button (Ctrl+Shift+F12 shows its window), then press Retry."
LangString MSG_RUNNING ${LANG_SIMPCHINESE} "Movelinth 正在运行。请先通过其“退出”按钮退出（Ctrl+Shift+F12 显示其窗口），然后按“重试”。"
LangString MSG_SERVICE ${LANG_ENGLISH} "The Movelinth service could not be installed and started; until it runs, the program guards only while a window of it is open."
LangString MSG_SERVICE ${LANG_SIMPCHINESE} "无法安装并启动 Movelinth 服务；在服务运行之前，只有打开程序窗口时才会保护网关。"

; The language of the program's own choice: Chinese Simplified for the
; user locale 0804, English for every other.
!macro CHOOSE_LANGUAGE
  System::Call 'kernel32::GetUserDefaultLCID() i .r0'
  IntOp $0 $0 & 0xFFFF
  ${If} $0 = 0x0804
    StrCpy $LANGUAGE ${LANG_SIMPCHINESE}
  ${Else}
    StrCpy $LANGUAGE ${LANG_ENGLISH}
  ${EndIf}
!macroend

; Waits until no Movelinth guards in any session, found through its
; single-instance mutex "Global\Movelinth" (and "Movelinth" in this session,
; the name of earlier versions), asking the user to leave it; aborts when
; the user cancels (and at once in a silent run).  A mutex that exists but
; may not be opened (ERROR_ACCESS_DENIED: another user's) is a running
; instance too.  The service is stopped by the installer itself.
!macro INSTANCE_RUNS NAME
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${NAME}") p .r0 ?e'
  Pop $1
  ${If} $0 P<> 0
    System::Call 'kernel32::CloseHandle(p r0)'
    StrCpy $2 1
  ${ElseIf} $1 = 5
    StrCpy $2 1
  ${EndIf}
!macroend
!macro WAIT_FOR_NO_INSTANCE
  ${Do}
    StrCpy $2 0
    !insertmacro INSTANCE_RUNS "Global\Movelinth"
    !insertmacro INSTANCE_RUNS "Movelinth"
    !insertmacro INSTANCE_RUNS "Global\MovelinthView"
    ${If} $2 = 0
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(MSG_RUNNING)" /SD IDCANCEL IDRETRY +3
    SetErrorLevel 2
    Abort
  ${Loop}
!macroend

Function .onInit
  SetShellVarContext all
  !insertmacro CHOOSE_LANGUAGE
  ; Files of a running program cannot be replaced.
  !insertmacro WAIT_FOR_NO_INSTANCE
FunctionEnd

Section "Movelinth"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  ; The service of an earlier installation stops (deleting its entries)
  ; before its file is replaced; it stays registered, with whatever an
  ; administrator changed in it, and guards again below.
  ${If} ${FileExists} "$INSTDIR\MovelinthService.exe"
    ExecWait '"$INSTDIR\MovelinthService.exe" --stop'
  ${EndIf}
  ; cfg.ini, the program's settings beside it, is never part of the
  ; installation: an upgrade leaves it as it is.
  File "/oname=Movelinth.exe" "${EXE}"
  File "/oname=MovelinthService.exe" "${SERVICE_EXE}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\Movelinth.exe" "" \
    "$INSTDIR\Movelinth.exe" 0

  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "${APP}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" '"$INSTDIR\Movelinth.exe",0'
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINST_KEY}" "EstimatedSize" "$0"

  ; Error, warning and information events.
  WriteRegExpandStr HKLM "${EVENT_KEY}" "EventMessageFile" "$INSTDIR\Movelinth.exe"
  WriteRegDWORD HKLM "${EVENT_KEY}" "TypesSupported" 7
  WriteRegExpandStr HKLM "${SERVICE_EVENT_KEY}" "EventMessageFile" "$INSTDIR\MovelinthService.exe"
  WriteRegDWORD HKLM "${SERVICE_EVENT_KEY}" "TypesSupported" 7

  ; Registered, configured and started; it guards from here on.
  ExecWait '"$INSTDIR\MovelinthService.exe" --install' $0
  ${If} $0 != 0
    DetailPrint "MovelinthService.exe --install: $0"
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(MSG_SERVICE)" /SD IDOK
    SetErrorLevel 3
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext all
  !insertmacro CHOOSE_LANGUAGE
  ; The program's exit steps empty the neighbour tables; only they may end
  ; it, so the uninstaller waits for the user to leave it.
  !insertmacro WAIT_FOR_NO_INSTANCE
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  ; The service's stop deletes its entries and only those; it is removed
  ; once its process has ended.
  ${If} ${FileExists} "$INSTDIR\MovelinthService.exe"
    ExecWait '"$INSTDIR\MovelinthService.exe" --uninstall'
  ${Else}
    nsExec::Exec '"$SYSDIR\sc.exe" delete Movelinth'
    Pop $0
  ${EndIf}
  ; The autostart entries the program registers for itself, and the start-up
  ; list's mark of the Run value (the list's key is in the 64-bit view).
  DeleteRegValue HKLM "${RUN_KEY}" "Movelinth"
  SetRegView 64
  DeleteRegValue HKLM "${APPROVED_KEY}\Run" "Movelinth"
  DeleteRegValue HKLM "${APPROVED_KEY}\Run32" "Movelinth"
  SetRegView lastused
  nsExec::Exec '"$SYSDIR\schtasks.exe" /Delete /TN Movelinth /F'
  Pop $0

  Delete "$SMPROGRAMS\${APP}.lnk"
  Delete "$INSTDIR\Movelinth.exe"
  Delete "$INSTDIR\MovelinthService.exe"
  Delete "$INSTDIR\cfg.ini"
  Delete "$INSTDIR\applied.ini"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINST_KEY}"
  ; The events already written stay in the log; without the source their
  ; texts no longer show, as for any uninstalled program.
  DeleteRegKey HKLM "${EVENT_KEY}"
  DeleteRegKey HKLM "${SERVICE_EVENT_KEY}"
SectionEnd
