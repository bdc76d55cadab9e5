; The Windows installer of Zelmo POS: a per-user install (no administrator rights) into
; %LOCALAPPDATA%\Programs\Zelmo POS, with a Start-menu shortcut and an uninstaller.
;
; makensis -DVERSION=<x.y.z> -DPROGRAM_DIR=<folder with zelmo-pos.exe, zelmo-sidecar.exe,
;          ui\, drizzle\> -DICON=<icon.ico> -DOUTFILE=<installer.exe> zelmo-pos.nsi
;
; Switches, as the shell's update passes them:
;   /S         silent: no window at all (NSIS's own switch)
;   /P         passive: progress only, no question
;   /R         start Zelmo POS when the installation has finished
;   /UPDATE    replacing an installed version: the running service of this installation
;              is stopped first, so its files can be replaced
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
RequestExecutionLevel user
SetCompressor /SOLID lzma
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

Function skip_in_passive_mode
  ${If} $Passive != ""
    Abort
  ${EndIf}
FunctionEnd

Section "Zelmo POS" main
  SetOutPath "$INSTDIR"
  ${If} $Update != ""
    ; The service keeps running after the shell has handed over to this installer; its
    ; executable can't be replaced while it runs.
    nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM zelmo-sidecar.exe'
    Pop $0
    Sleep 500
  ${EndIf}
  File "${PROGRAM_DIR}\zelmo-pos.exe"
  File "${PROGRAM_DIR}\zelmo-sidecar.exe"
  SetOutPath "$INSTDIR\ui"
  File /r "${PROGRAM_DIR}\ui\*.*"
  CreateDirectory "$INSTDIR\drizzle"
  SetOutPath "$INSTDIR"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\zelmo-pos.exe"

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
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM zelmo-sidecar.exe'
  Pop $0
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\zelmo-pos.exe"
  Delete "$INSTDIR\zelmo-sidecar.exe"
  RMDir /r "$INSTDIR\ui"
  RMDir "$INSTDIR\drizzle"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The user's data (RoamingAppData\com.zelmo.pos) is kept: it holds the database and its key.
SectionEnd
