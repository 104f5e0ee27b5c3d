; The Windows installer of Orla Tessa OS Update, built by scripts/package-windows.sh with makensis
; (-INPUTCHARSET UTF8):
;   makensis -DVERSION=1.2.3 -DYEAR=2026 -DPROGRAM=path\orla-tessa-update.exe -DCLI=path\orla-tessa-cli.exe
;            -DNOTICES=path\THIRD-PARTY-NOTICES.txt -DICON=path\orla-tessa-update.ico -DOUTFILE=path\setup.exe
;            [-DPLUGINS=folder] [-DSIGN=command] installer.nsi
; It puts the program, its command line and its third-party notices under Program Files (64-bit),
; a Start-menu shortcut for every user and an uninstaller registered in "Apps & features"; /S
; installs and uninstalls without asking. It speaks the window's six languages, picked by Windows'
; display language.
; Safe to run at any time: while the program runs (its named mutex exists) nothing is installed or
; removed; interactively the owner is asked to close it, never forced; /S ends with status 3. An
; installed newer version is replaced only when the owner says so (No is the default); /S refuses
; with status 4. An installation in another folder is removed by its own uninstaller first (status
; 5 when that fails). A file that cannot be written stops the installation; none is ever skipped.
; PLUGINS, when given, is a copy of NSIS's plug-in folder (amd64-unicode) whose DLLs are signed:
; the installer and the uninstaller unpack those. SIGN, when given, is run on the uninstaller and
; on the installer once each is written (Authenticode).

!ifndef VERSION | YEAR | PROGRAM | CLI | NOTICES | ICON | OUTFILE
  !error "VERSION, YEAR, PROGRAM, CLI, NOTICES, ICON and OUTFILE must be defined"
!endif

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true
; A file in use stops the installation (Retry or Cancel; Cancel under /S) instead of being left old.
AllowSkipFiles off

!define NAME "Orla Tessa OS Update"
!define PUBLISHER "Morvik Electronic Instruments"
!define URL "https://morvik.example/orla-tessa/"
!define EXE "orla-tessa-update.exe"
!define CLI_EXE "orla-tessa-cli.exe"
!define UNINSTALLER "Uninstall.exe"
!define NOTICES_FILE "THIRD-PARTY-NOTICES.txt"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\OrlaTessaUpdate"
!define SHORTCUT "$SMPROGRAMS\${NAME}.lnk"
; The mutex the program holds while it runs (platform/windows/RunningMark.cpp).
!define RUNNING_MARK "Global\Morvik.OrlaTessaUpdate"
; Exit statuses besides NSIS's own (1 cancelled by the owner, 2 aborted).
!define STATUS_RUNNING 3
!define STATUS_NEWER_INSTALLED 4
!define STATUS_OLD_NOT_REMOVED 5

!ifdef PLUGINS
  !addplugindir /amd64-unicode "${PLUGINS}"
!endif

Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Morvik\${NAME}"
; A later installer finds the folder the owner chose the first time.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PUBLISHER}"

!ifdef SIGN
  !uninstfinalize '${SIGN} "%1"' = 0
  !finalize '${SIGN} "%1"' = 0
!endif

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${NAME}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${NAME} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright © ${YEAR} ${PUBLISHER}"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "WordFunc.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_TEXT "$(FinishText)"
; Room for the text's three paragraphs above the start box: the page's default fits two lines.
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "$(StartProgram)"
!define MUI_FINISHPAGE_RUN_FUNCTION StartAsDesktopUser

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The first is the fallback for a display language that is none of these.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "German"
!insertmacro MUI_LANGUAGE "French"
!insertmacro MUI_LANGUAGE "Spanish"
!insertmacro MUI_LANGUAGE "Italian"
!insertmacro MUI_LANGUAGE "Japanese"
!include /CHARSET=UTF8 "${__FILEDIR__}/installer-texts.nsh"

; Pushes 1 while a copy of the program runs (its mutex exists, or exists but is another user's), 0 otherwise.
!macro RUNNING_FUNCTIONS un
  Function ${un}ProgramRunning
    Push $0
    Push $1
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MARK}") p .r0 ?e'
    Pop $1
    ${If} $0 != 0
      System::Call 'kernel32::CloseHandle(p r0)'
      StrCpy $1 1
    ${ElseIf} $1 = 5 ; ERROR_ACCESS_DENIED
      StrCpy $1 1
    ${Else}
      StrCpy $1 0
    ${EndIf}
    Pop $0
    Exch $1
  FunctionEnd

  ; Returns once the program is closed, or ends the installer (status 3) when the owner cancels or
  ; nobody can be asked (/S). The owner closes it: an update running in it must end first.
  Function ${un}AwaitProgramClosed
    Push $0
    ${Do}
      Call ${un}ProgramRunning
      Pop $0
      ${If} $0 = 0
        ${Break}
      ${EndIf}
      ${If} ${Silent}
        SetErrorLevel ${STATUS_RUNNING}
        Quit
      ${EndIf}
      ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(ProgramRunning)" IDRETRY`
        SetErrorLevel ${STATUS_RUNNING}
        Quit
      ${EndIf}
    ${Loop}
    Pop $0
  FunctionEnd
!macroend
!insertmacro RUNNING_FUNCTIONS ""
!insertmacro RUNNING_FUNCTIONS "un."

Function .onInit
  SetRegView 64
  Call AwaitProgramClosed
  ; An older installer never silently replaces a newer program (which would then write an older OS).
  ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $R0 != ""
    ${VersionCompare} "$R0" "${VERSION}" $R1
    ${If} $R1 = 1
      ${If} ${Silent}
        SetErrorLevel ${STATUS_NEWER_INSTALLED}
        Quit
      ${EndIf}
      ${IfNot} ${Cmd} `MessageBox MB_YESNO|MB_DEFBUTTON2|MB_ICONQUESTION "$(NewerInstalled)" IDYES`
        SetErrorLevel ${STATUS_NEWER_INSTALLED}
        Quit
      ${EndIf}
    ${EndIf}
  ${EndIf}
FunctionEnd

; The installer runs elevated; explorer.exe runs as the desktop's user, so the program it starts
; does too, and its first run opens nothing that later runs could not.
Function StartAsDesktopUser
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\${EXE}"'
FunctionEnd

Section "Install"
  SetShellVarContext all
  SetRegView 64
  ; The program may have been started while the pages were shown.
  Call AwaitProgramClosed

  ; An installation in another folder goes first, by its own uninstaller, run in place (_?=) so
  ; that its status counts; then its uninstaller and folder, which it cannot remove itself.
  ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R0 != ""
  ${AndIf} $R0 != $INSTDIR
  ${AndIf} ${FileExists} "$R0\${UNINSTALLER}"
    ExecWait '"$R0\${UNINSTALLER}" /S _?=$R0' $R1
    ${If} $R1 != 0
      MessageBox MB_OK|MB_ICONSTOP "$(OldNotRemoved)" /SD IDOK
      SetErrorLevel ${STATUS_OLD_NOT_REMOVED}
      Quit
    ${EndIf}
    Delete "$R0\${UNINSTALLER}"
    RMDir "$R0"
    RMDir "$PROGRAMFILES64\Morvik"
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "/oname=${EXE}" "${PROGRAM}"
  File "/oname=${CLI_EXE}" "${CLI}"
  File "/oname=${NOTICES_FILE}" "${NOTICES}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortCut "${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${URL}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLUpdateInfo" "${URL}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "HelpLink" "${URL}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\${EXE}$\",0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\${UNINSTALLER}$\""
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\${UNINSTALLER}$\" /S"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function un.onInit
  Call un.AwaitProgramClosed
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  SetRegView 64
  Call un.AwaitProgramClosed
  ; The programs first: one still in use (started by another user) stops the uninstallation before
  ; anything else is gone, and the entry stays.
  ClearErrors
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${CLI_EXE}"
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "$(FilesInUse)" /SD IDOK
    SetErrorLevel ${STATUS_RUNNING}
    Quit
  ${EndIf}
  Delete "${SHORTCUT}"
  Delete "$INSTDIR\${NOTICES_FILE}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  ; The maker's folder of the default place goes only when nothing else is in it.
  RMDir "$PROGRAMFILES64\Morvik"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
