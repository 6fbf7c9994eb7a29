; The installer of the zanfiro web launcher (NSIS 3), built by makensis.sh:
;   makensis -DVERSION=<version> -DPROGRAM=<zanfiroWebLauncher.exe> -DOUTFILE=<setup.exe>
;            -D<each line of installer-settings.txt> zanfiroWebLauncher.nsi
; installer-settings.txt holds the names, keys and rights that the MSI
; (zanfiroWebLauncher.wxs) writes too.
; -DUNINSTALLER_FINALIZE=<program> runs <program> "<uninstaller>" on the
; uninstaller before it goes into the installer (to sign it; `make release`
; does).
; -DSTART_KEYS=<start-keys.pem> puts the owner's public keys for start links
; in, -DALLOWED_ORIGINS=<allowed-origins.txt> the owner's list of allowed
; page origins: per machine as %ProgramData%\zanfiro\start-keys.pem and
; allowed-origins.txt, in a folder that only Administrators and SYSTEM may
; write (the launcher trusts a machine-wide file only there), per user as
; the user's own %APPDATA%\zanfiro\start-keys.pem and allowed-origins.txt.
; The uninstaller removes them. Every per-machine install makes that folder
; Administrators' own, files or not, so that no user can make it first.
;
; Per user by default, without administrator rights: into
; %LOCALAPPDATA%\Programs\zanfiro web launcher, started at login by the
; user's Run value. /AllUsers (from an elevated prompt) installs per machine
; into Program Files with the machine's Run value; without administrator
; rights it stops before it changes anything. /S is silent. NSIS's own
; MultiUser.nsh chooses the scope, its folder and SHCTX (HKCU or HKLM).
;
; An owner who folds the launcher into their own installer takes over the
; sections marked "FOLD IN" below: the stop before replacing or removing, the
; file, the Run value, the start links' scheme, the machine's folder and the
; owner's files, and the start after installing.

Unicode true
; The default x86 stub ends with 0 and installs nothing under a Wine
; without 32-bit support; the program is 64-bit anyway.
Target amd64-unicode
SetCompressor /SOLID lzma

!ifndef VERSION | PROGRAM | OUTFILE
  !error "define VERSION, PROGRAM and OUTFILE"
!endif
!ifndef PRODUCT_NAME | PUBLISHER | PROGRAM_FILE | RUN_KEY | RUN_VALUE | SCHEME_KEY | SCHEME_DESCRIPTION | SCHEME_ARGUMENTS | NSIS_UNINSTALL_KEY | MACHINE_FOLDER | START_KEYS_FILE | ALLOWED_ORIGINS_FILE | MACHINE_FOLDER_SDDL
  !error "define each setting of installer-settings.txt (makensis.sh does)"
!endif

!define NAME "${PRODUCT_NAME}"

; Standard: the installer asks for no elevation (per user needs none), and
; /AllUsers is refused unless it already runs with administrator rights.
!define MULTIUSER_EXECUTIONLEVEL Standard
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_INSTDIR "${NAME}"
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INIT_TEXT_ALLUSERSNOTPOSSIBLE \
  "$(^Name) for all users of this computer (/AllUsers) needs administrator rights: run it from an elevated prompt. Nothing was changed."
!define MULTIUSER_INIT_FUNCTIONQUIT QuitWithoutRights
; MultiUser.nsh 3.08 reads the uninstaller's under this name (its
; documentation says MULTIUSER_INIT_UNFUNCTIONQUIT).
!define MULTIUSER_INIT_un.FUNCTIONQUIT un.QuitWithoutRights
!include "MultiUser.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!ifdef UNINSTALLER_FINALIZE
  !uninstfinalize '"${UNINSTALLER_FINALIZE}" "%1"' = 0
!endif

!define EXE "${PROGRAM_FILE}"
!define UNINSTALL_KEY "${NSIS_UNINSTALL_KEY}"
; Start links (zanfiro-web-launcher://start?token=...): the browser hands the
; link to the program that this scope's Software\Classes names for the scheme.
!define URL_KEY "${SCHEME_KEY}"
; The machine's folder for the launcher's files: owned by Administrators,
; written only by them and SYSTEM, read by every user; nothing inherited from
; %ProgramData%, where every user may create files.
!define FOLDER_SDDL "${MACHINE_FOLDER_SDDL}"
; How long a stopped launcher may take to let go of its file: 100 ms steps.
!define STOP_WAIT_STEPS 100

Name "${NAME}"
OutFile "${OUTFILE}"
ShowInstDetails show
ShowUninstDetails show

; The same version fields as the program's own resource, which has no
; LegalCopyright either.
!pragma warning disable 9100
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "FileDescription" "${NAME}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}.0"
VIAddVersionKey /LANG=1033 "InternalName" "zanfiroWebLauncher"
VIAddVersionKey /LANG=1033 "OriginalFilename" "zanfiroWebLauncher-${VERSION}-setup.exe"
VIAddVersionKey /LANG=1033 "ProductName" "zanfiro"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}.0"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; /AllUsers without administrator rights: MultiUser.nsh has said why; the
; exit code says it too (740, "the requested operation requires elevation").
!macro QUIT_WITHOUT_RIGHTS_FUNCTION PREFIX
Function ${PREFIX}QuitWithoutRights
  SetErrorLevel 740
  Quit
FunctionEnd
!macroend
!insertmacro QUIT_WITHOUT_RIGHTS_FUNCTION ""
!insertmacro QUIT_WITHOUT_RIGHTS_FUNCTION "un."

; FOLD IN: stop a running launcher and wait until its file is free, so that
; replacing or removing it never meets a file in use and never leaves two
; launchers. -kill reaches the launcher that serves on the port, whichever
; copy it runs from; a program that runs cannot be opened for writing.
!macro STOP_LAUNCHER_FUNCTION PREFIX
Function ${PREFIX}StopLauncher
  ${IfNot} ${FileExists} "$INSTDIR\${EXE}"
    Return
  ${EndIf}
  DetailPrint "Stopping a running launcher"
  ExecWait '"$INSTDIR\${EXE}" -kill' $0
  StrCpy $1 0
  ${Do}
    ClearErrors
    FileOpen $2 "$INSTDIR\${EXE}" a
    ${IfNot} ${Errors}
      FileClose $2
      Return
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 >= ${STOP_WAIT_STEPS}
      ; Still held (a launcher that did not answer): a running program's
      ; file can still be renamed, so move it aside and let the new file
      ; go in. The next install or the uninstaller removes it.
      DetailPrint "The launcher's file is still in use; moved aside"
      Delete "$INSTDIR\${EXE}.old"
      Rename "$INSTDIR\${EXE}" "$INSTDIR\${EXE}.old"
      Return
    ${EndIf}
    Sleep 100
  ${Loop}
FunctionEnd
!macroend
!insertmacro STOP_LAUNCHER_FUNCTION ""
!insertmacro STOP_LAUNCHER_FUNCTION "un."

; FOLD IN: the machine's folder and the owner's files. Per machine the
; folder is made safe on every install, before any file goes in: one that
; someone created beforehand is taken over (owner and rights replaced), and
; a link or junction in its place stops the install before anything is
; changed. Per user the files go to the user's own folder.
!macro OWNER_FILE SOURCE NAME
  ${If} $MultiUser.InstallMode == "AllUsers"
    Delete "$5\${NAME}"
  ${EndIf}
  SetOutPath "$5"
  File "/oname=${NAME}" "${SOURCE}"
  ${If} $MultiUser.InstallMode == "AllUsers"
    Push "$5\${NAME}"
    Call AdminOnly
  ${EndIf}
!macroend

Function InstallOwnerFiles
  StrCpy $5 "$APPDATA\${MACHINE_FOLDER}"
  ${If} $MultiUser.InstallMode == "AllUsers"
    CreateDirectory "$5"
    System::Call 'kernel32::GetFileAttributesW(w r5) i .r0'
    IntOp $1 $0 & 0x400
    ${If} $0 = -1
    ${OrIf} $1 <> 0
      SetErrorLevel 2
      Abort "$5 is not a plain folder (attributes $0): the launcher's files are not installed"
    ${EndIf}
    Push "$5"
    Call AdminOnly
  ${EndIf}
!ifdef START_KEYS
  !insertmacro OWNER_FILE "${START_KEYS}" "${START_KEYS_FILE}"
!endif
!ifdef ALLOWED_ORIGINS
  !insertmacro OWNER_FILE "${ALLOWED_ORIGINS}" "${ALLOWED_ORIGINS_FILE}"
!endif
FunctionEnd

; Gives the path on the stack the owner and rights of FOLDER_SDDL; stops
; the install when Windows refuses.
Function AdminOnly
  Exch $6
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${FOLDER_SDDL}", i 1, *p .r1, p 0) i .r0'
  ${If} $0 = 0
    SetErrorLevel 2
    Abort "The rights for $6 could not be built: the launcher's files are not installed"
  ${EndIf}
  System::Call 'advapi32::GetSecurityDescriptorOwner(p r1, *p .r2, *i .r4) i .r0'
  System::Call 'advapi32::GetSecurityDescriptorDacl(p r1, *i .r4, *p .r3, *i .r4) i .r0'
  ; OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION
  System::Call 'advapi32::SetNamedSecurityInfoW(w r6, i 1, i 0x80000005, p r2, p 0, p r3, p 0) i .r0'
  System::Call 'kernel32::LocalFree(p r1)'
  ${If} $0 <> 0
    SetErrorLevel 2
    Abort "Setting the rights of $6 failed (error $0): the launcher's files are not installed"
  ${EndIf}
  Pop $6
FunctionEnd

Function .onInit
  ; A folder chosen with /D= stays; MultiUser.nsh puts in the scope's own
  ; folder otherwise.
  StrCpy $R9 $INSTDIR
  !insertmacro MULTIUSER_INIT
  ${If} $R9 != ""
    StrCpy $INSTDIR $R9
  ${EndIf}
FunctionEnd

Section "Install"
  ; First: when it stops the install, nothing else has changed.
  Call InstallOwnerFiles
  ; FOLD IN: the stop, the file, the Run value.
  Call StopLauncher
  Delete "$INSTDIR\${EXE}.old"
  SetOutPath "$INSTDIR"
  File "/oname=${EXE}" "${PROGRAM}"
  WriteRegStr SHCTX "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\${EXE}"'

  ; FOLD IN: the start links' scheme. The key is written afresh, so that no
  ; earlier verb or handler below it outlives this install. The link is one
  ; quoted argument; a link that closes the quotes itself gives the program
  ; more arguments than --open-url and the link, and it refuses them.
  DeleteRegKey SHCTX "${URL_KEY}"
  WriteRegStr SHCTX "${URL_KEY}" "" "${SCHEME_DESCRIPTION}"
  WriteRegStr SHCTX "${URL_KEY}" "URL Protocol" ""
  WriteRegStr SHCTX "${URL_KEY}\shell\open\command" "" '"$INSTDIR\${EXE}" ${SCHEME_ARGUMENTS}'

  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} $MultiUser.InstallMode == "AllUsers"
    StrCpy $3 '"$INSTDIR\uninstall.exe" /AllUsers'
  ${Else}
    StrCpy $3 '"$INSTDIR\uninstall.exe"'
  ${EndIf}
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" "$3"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" "$3 /S"
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $4 $5 $6
  IntFmt $4 "0x%08X" $4
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $4

  ; FOLD IN: start it now for the installing user, as the next login will.
  Exec '"$INSTDIR\${EXE}"'
SectionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

; The user's log and a list of allowed origins this installer did not
; write (in %APPDATA%\zanfiro) stay.
Section "Uninstall"
  ; FOLD IN: the stop, the Run value, the scheme, the owner's files and the
  ; machine's folder when nothing else is in it, the file.
  Call un.StopLauncher
  DeleteRegValue SHCTX "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegKey SHCTX "${URL_KEY}"
!ifdef START_KEYS
  Delete "$APPDATA\${MACHINE_FOLDER}\${START_KEYS_FILE}"
!endif
!ifdef ALLOWED_ORIGINS
  Delete "$APPDATA\${MACHINE_FOLDER}\${ALLOWED_ORIGINS_FILE}"
!endif
  RMDir "$APPDATA\${MACHINE_FOLDER}"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${EXE}.old"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
