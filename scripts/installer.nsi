; The pilots' installer for Windows, built on Linux by scripts/package-win.sh
; with makensis (Debian package nsis):
;
;   makensis -DVERSION=1.3 -DVERSION_FULL=1.3.0.0 -DSTAGE=<folder> \
;            -DICON=app/duzorav.ico -DOUT_FILE=<setup.exe> scripts/installer.nsi
;
; STAGE holds duzorav.exe, rptdecode.exe, xpbridge.exe, README.txt and
; LISEZ-MOI.txt.
;
; Per user, no administrator rights: the program goes to
; %LOCALAPPDATA%\Programs\Ventora Duzorav, every registry entry to HKCU. The
; Start-menu shortcut (and the optional desktop one) starts the program in
; the per-user data folder (so does the Start-menu entry "X-Plane bridge",
; which opens the bridge's console for X-Plane without its plugin) %LOCALAPPDATA%\Ventora Duzorav, which keeps
; setting.ini and the default reports folder; the uninstaller
; (uninstall.exe beside the program, listed in Apps & Features) leaves that
; folder as it is. Silent with /S.

; 64-bit, like the program: it runs where a 32-bit Windows layer is missing.
Target amd64-unicode
SetCompressor /SOLID lzma

!define PRODUCT "Ventora Duzorav"
!define PUBLISHER "Ventora Duzorav team"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VentoraDuzorav"
!define PROGID "VentoraDuzorav.Report"
!define DATA_FOLDER "$LOCALAPPDATA\${PRODUCT}"

!include "MUI2.nsh"
!include "LogicLib.nsh"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION_FULL}"
VIFileVersion "${VERSION_FULL}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION_FULL}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION_FULL}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN
!define MUI_WELCOMEPAGE_TEXT "$(WelcomeText)"
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "French"

LangString SecProgram ${LANG_ENGLISH} "Ventora Duzorav and its Start-menu shortcut"
LangString SecProgram ${LANG_FRENCH} "Ventora Duzorav et son raccourci dans le menu Démarrer"
LangString SecDesktop ${LANG_ENGLISH} "Desktop shortcut"
LangString SecDesktop ${LANG_FRENCH} "Raccourci sur le bureau"
LangString WelcomeText ${LANG_ENGLISH} "Setup installs ${PRODUCT} ${VERSION} for you alone, \
without administrator rights, in your AppData\Local\Programs folder.$\r$\n$\r$\n\
Your settings and reports are kept in AppData\Local\${PRODUCT}; uninstalling leaves them \
there.$\r$\n$\r$\nClick Next to continue."
LangString WelcomeText ${LANG_FRENCH} "Ce programme installe ${PRODUCT} ${VERSION} pour vous seul, \
sans droits d'administrateur, dans votre dossier AppData\Local\Programs.$\r$\n$\r$\n\
Vos réglages et rapports sont gardés dans AppData\Local\${PRODUCT} ; la désinstallation les \
y laisse.$\r$\n$\r$\nCliquez sur Suivant pour continuer."
LangString ReportType ${LANG_ENGLISH} "Ventora Duzorav flight report"
LangString ReportType ${LANG_FRENCH} "Ventora Duzorav flight report"
LangString BridgeDescription ${LANG_ENGLISH} "Ventora Duzorav: X-Plane 11 or 12 without a plugin"
LangString BridgeDescription ${LANG_FRENCH} "Ventora Duzorav : X-Plane 11 ou 12 sans plugin"

; The shortcuts' working folder is the folder current when they are made.
!macro Shortcut LINK
  CreateDirectory "${DATA_FOLDER}"
  SetOutPath "${DATA_FOLDER}"
  CreateShortcut "${LINK}" "$INSTDIR\duzorav.exe" "" "$INSTDIR\duzorav.exe" 0
!macroend

Section "!$(SecProgram)" SecProgram
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${STAGE}/duzorav.exe"
  File "${STAGE}/rptdecode.exe"
  File "${STAGE}/xpbridge.exe"
  File "${STAGE}/README.txt"
  File "${STAGE}/LISEZ-MOI.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  !insertmacro Shortcut "$SMPROGRAMS\${PRODUCT}.lnk"
  ; X-Plane without its plugin: the bridge in its console window, closed
  ; with the window's close box or Ctrl+C.
  SetOutPath "${DATA_FOLDER}"
  CreateShortcut "$SMPROGRAMS\X-Plane bridge.lnk" "$INSTDIR\xpbridge.exe" "" \
      "$INSTDIR\duzorav.exe" 0 SW_SHOWNORMAL "" "$(BridgeDescription)"

  ; Apps & Features.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\duzorav.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; Reports (.rpt) open with the report reader, for this user only.
  WriteRegStr HKCU "Software\Classes\.rpt" "" "${PROGID}"
  WriteRegStr HKCU "Software\Classes\${PROGID}" "" "$(ReportType)"
  WriteRegStr HKCU "Software\Classes\${PROGID}" "FriendlyTypeName" "$(ReportType)"
  WriteRegStr HKCU "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\duzorav.exe,0"
  WriteRegStr HKCU "Software\Classes\${PROGID}\shell\open\command" "" \
      '"$INSTDIR\rptdecode.exe" --open "%1"'
  ; SHCNE_ASSOCCHANGED: Explorer shows the new type at once.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section /o "$(SecDesktop)" SecDesktop
  SetShellVarContext current
  !insertmacro Shortcut "$DESKTOP\${PRODUCT}.lnk"
SectionEnd

Function StartProgram
  SetOutPath "${DATA_FOLDER}"
  Exec '"$INSTDIR\duzorav.exe"'
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\duzorav.exe"
  Delete "$INSTDIR\rptdecode.exe"
  Delete "$INSTDIR\xpbridge.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LISEZ-MOI.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\X-Plane bridge.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; .rpt is given back only while it still names this program's type.
  ReadRegStr $0 HKCU "Software\Classes\.rpt" ""
  ${If} $0 == "${PROGID}"
    DeleteRegValue HKCU "Software\Classes\.rpt" ""
    DeleteRegKey /ifempty HKCU "Software\Classes\.rpt"
  ${EndIf}
  DeleteRegKey HKCU "Software\Classes\${PROGID}"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
  ; setting.ini and the reports in the per-user data folder stay.
SectionEnd
