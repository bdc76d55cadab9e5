; The Windows installer of Zelmo POS: a per-user install (no administrator rights) into
; %LOCALAPPDATA%\Programs\Zelmo POS, with a Start-menu shortcut and an uninstaller.
;
; makensis -DVERSION=<x.y.z> -DPROGRAM_DIR=<folder with zelmo-pos.exe, zelmo-sidecar.exe,
;          ui\, drizzle\> -DICON=<icon.ico> -DOUTFILE=<installer.exe> zelmo-pos.nsi
;          [-DWEBVIEW2_LOADER]  (the folder also holds WebView2Loader.dll, installed beside the shell)
;
; Switches, as the shell's update passes them:
;   /S         silent: no window at all (NSIS's own switch)
;   /P         passive: progress only, no question
;   /R         start Zelmo POS when the installation has finished
;   /UPDATE    replacing an installed version: the running shell and service of this
;              installation (and only of this one) are stopped, and waited for, first, so
;              their files can be replaced
;
; Exit code: 0 when every file was written; 2 when the installation was abandoned (a file in
; use that could not be replaced, a program that would not stop): then the old version is
; left registered and /R starts nothing.
;   /ARGS ...  everything after /ARGS is handed unchanged to the started Zelmo POS

!ifndef VERSION | PROGRAM_DIR | ICON | OUTFILE
  !error "VERSION, PROGRAM_DIR, ICON and OUTFILE must be defined"
!endif

Unicode true
Target amd64-unicode
!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "StrFunc.nsh"
${StrStr}

!define PRODUCT "Zelmo POS"
!define IDENTIFIER "com.zelmo.pos"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An update goes where the installed version is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel user
SetCompressor /SOLID lzma
; A file that can't be written ends the installation instead of being skipped.
AllowSkipFiles off
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "LegalCopyright" "Zelmo"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_PAGE_CUSTOMFUNCTION_PRE skip_in_passive_mode
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Spanish"

Var Passive
Var Restart
Var Update
Var ShellArguments

; Whether the switch stands as a word of its own among the parameters before /ARGS.
!macro HAS_SWITCH result options switch
  ${StrStr} ${result} " ${options} " " ${switch} "
!macroend

Function .onInit
  ${GetParameters} $0
  ; What follows " /ARGS" belongs to the shell; the installer's own switches come before it.
  StrCpy $ShellArguments ""
  StrCpy $1 " $0 "
  ${StrStr} $2 $1 " /ARGS "
  ${If} $2 != ""
    StrLen $3 $2
    StrLen $4 $1
    IntOp $4 $4 - $3
    StrCpy $1 $1 $4
    StrCpy $ShellArguments $2 "" 7
    ; The one space added after the parameters above is not theirs.
    StrCpy $ShellArguments $ShellArguments -1
  ${EndIf}
  !insertmacro HAS_SWITCH $2 $1 "/P"
  StrCpy $Passive $2
  !insertmacro HAS_SWITCH $2 $1 "/R"
  StrCpy $Restart $2
  !insertmacro HAS_SWITCH $2 $1 "/UPDATE"
  StrCpy $Update $2
  ${If} $Passive != ""
    SetAutoClose true
  ${EndIf}
FunctionEnd

;; Stops every running program whose image is the file at the full path on top of the stack,
;; and waits until each has ended. Programs of the same name elsewhere are left alone.
;; Sets the error flag when one could not be stopped.
!define PROCESS_ACCESS 0x00101001 ; SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE
!define STOP_WAIT_MS 30000
!define PROCESS_LIST_BYTES 65536
!macro STOP_PROGRAM_AT prefix
Function ${prefix}stop_program_at
  Exch $0 ; the image path
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  System::Alloc ${PROCESS_LIST_BYTES}
  Pop $1
  StrCpy $2 0
  System::Call 'kernel32::K32EnumProcesses(p r1, i ${PROCESS_LIST_BYTES}, *i .r2) i .r3'
  ${If} $3 = 0
    SetErrors
    StrCpy $2 0
  ${EndIf}
  IntOp $2 $2 / 4
  StrCpy $3 0
  ${DoWhile} $3 < $2
    IntOp $4 $3 * 4
    IntPtrOp $4 $1 + $4
    System::Call '*$4(i .r5)'
    System::Call 'kernel32::OpenProcess(i ${PROCESS_ACCESS}, i 0, i r5) p .r6'
    ${If} $6 P<> 0
      StrCpy $8 ${NSIS_MAX_STRLEN}
      System::Call 'kernel32::QueryFullProcessImageNameW(p r6, i 0, w .r7, *i r8) i .r8'
      ${If} $8 <> 0
      ${AndIf} $7 == $0
        DetailPrint "Deteniendo $7 ($5)"
        System::Call 'kernel32::TerminateProcess(p r6, i 1)'
        System::Call 'kernel32::WaitForSingleObject(p r6, i ${STOP_WAIT_MS}) i .r8'
        ${If} $8 <> 0
          SetErrors
        ${EndIf}
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p r6)'
    ${EndIf}
    IntOp $3 $3 + 1
  ${Loop}
  System::Free $1
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

;; Stops this installation's shell (whose service ends with it) and then its service.
Function ${prefix}stop_installed_programs
  Push "$INSTDIR\zelmo-pos.exe"
  Call ${prefix}stop_program_at
  Push "$INSTDIR\zelmo-sidecar.exe"
  Call ${prefix}stop_program_at
FunctionEnd
!macroend
!insertmacro STOP_PROGRAM_AT ""
!insertmacro STOP_PROGRAM_AT "un."

Function skip_in_passive_mode
  ${If} $Passive != ""
    Abort
  ${EndIf}
FunctionEnd

Section "Zelmo POS" main
  SetOutPath "$INSTDIR"
  ClearErrors
  ${If} $Update != ""
    ; After an accepted update the shell has ended but its service keeps running, and the
    ; user may have started the shell again meanwhile: their files can't be replaced while
    ; they run.
    Call stop_installed_programs
    ${If} ${Errors}
      Abort "Zelmo POS sigue en ejecución y no se pudo detener."
    ${EndIf}
  ${EndIf}
  File "${PROGRAM_DIR}\zelmo-pos.exe"
  File "${PROGRAM_DIR}\zelmo-sidecar.exe"
!ifdef WEBVIEW2_LOADER
  File "${PROGRAM_DIR}\WebView2Loader.dll"
!endif
  SetOutPath "$INSTDIR\ui"
  File /r "${PROGRAM_DIR}\ui\*.*"
  CreateDirectory "$INSTDIR\drizzle"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} ${Errors}
    Abort "No se pudieron escribir los archivos de Zelmo POS."
  ${EndIf}
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\zelmo-pos.exe"

  ; Registered last: the entry names the new version only once all of its files are in place.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Zelmo"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zelmo-pos.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function .onInstSuccess
  ${If} $Restart != ""
    Exec '"$INSTDIR\zelmo-pos.exe" $ShellArguments'
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.stop_installed_programs
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\zelmo-pos.exe"
  Delete "$INSTDIR\zelmo-sidecar.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  RMDir /r "$INSTDIR\ui"
  RMDir "$INSTDIR\drizzle"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The user's data (RoamingAppData\com.zelmo.pos) is kept: it holds the database and its key.
SectionEnd
