; The installer of TARVO Server for 64-bit Windows (NSIS 3), made by scripts/windows/package.sh:
;
;   makensis -DVERSION=4.0 -DVERSION4=4.0.0.0 -DSTAGE=FOLDER -DOUTFILE=SETUP.exe installer.nsi
;
; STAGE is the folder as the zip holds it (tarvo-server.exe, README.txt, data\Roboto-Regular.ttf).
; Installs for every user into Program Files, with a Start-menu entry and an entry in Add/Remove
; Programs. Silent: SETUP.exe /S /D=C:\Some Folder (/D last, without quotes).
;
; The program keeps its settings, lens maps, logs and takes in the data folder beside it when it can
; write there, else in %LOCALAPPDATA%\TARVO Server; the uninstaller removes what the installer put in
; place and never those.

Unicode true
Target amd64-unicode    ; a 64-bit installer: 64-bit registry and Program Files without redirection

!ifndef VERSION | VERSION4 | STAGE | OUTFILE
  !error "define VERSION, VERSION4, STAGE and OUTFILE (see scripts/windows/package.sh)"
!endif

!define PRODUCT "TARVO Server"
!define PUBLISHER "TARVO"
!define EXE "tarvo-server.exe"
!define UNINSTALLER "uninstall.exe"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ManifestDPIAware true
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Program Files, the common Start menu and HKLM need an administrator; a silent run without one ends
; with ERROR_ELEVATION_REQUIRED instead of failing half-way.
!macro REQUIRE_ADMIN
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_ICONSTOP "${PRODUCT} is installed for every user: run this as an administrator." /SD IDOK
    SetErrorLevel 740
    Quit
  ${EndIf}
!macroend

; A running server holds its executable: say so instead of leaving a mix of old and new files.
!macro REQUIRE_NOT_RUNNING
  ${If} ${FileExists} "$INSTDIR\${EXE}"
    ClearErrors
    FileOpen $0 "$INSTDIR\${EXE}" a
    ${If} ${Errors}
      MessageBox MB_ICONSTOP "${PRODUCT} is running from $INSTDIR. End it and try again." /SD IDOK
      SetErrorLevel 5
      Quit
    ${EndIf}
    FileClose $0
  ${EndIf}
!macroend

Function .onInit
  SetShellVarContext all
  SetRegView 64
  !insertmacro REQUIRE_ADMIN
FunctionEnd

Section "${PRODUCT}" SecMain
  SectionIn RO
  !insertmacro REQUIRE_NOT_RUNNING

  SetOutPath "$INSTDIR"
  File "${STAGE}\${EXE}"
  File "${STAGE}\README.txt"
  SetOutPath "$INSTDIR\data"
  File "${STAGE}\data\Roboto-Regular.ttf"
  CreateDirectory "$INSTDIR\data\lensmaps"

  SetOutPath "$INSTDIR"   ; the shortcut's working folder
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0 SW_SHOWNORMAL "" \
    "Lens-data server: lens encoders to the network"

  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize ${SecMain} $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
  !insertmacro REQUIRE_ADMIN
FunctionEnd

; Only what the installer put in place. The data folder keeps the operator's settings.xml, lens
; maps, logs and takes: RMDir without /r removes a folder only when it is empty.
Section "Uninstall"
  !insertmacro REQUIRE_NOT_RUNNING
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\data\Roboto-Regular.ttf"
  RMDir "$INSTDIR\data\lensmaps"
  RMDir "$INSTDIR\data"
  Delete "${SHORTCUT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\${UNINSTALLER}"   ; last: its going is the sign that the rest is done
  RMDir "$INSTDIR"
SectionEnd
