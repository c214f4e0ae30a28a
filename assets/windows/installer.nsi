; Picvault's installer for 64-bit Windows, made by scripts/windows.sh:
;   makensis -DVERSION=2.0.0 -DSTAGE=FOLDER -DFILES=FILES.nsh -DICON=ICO -DOUTFILE=SETUP.exe
; It installs for the user who runs it, without administrator rights, into
; %LOCALAPPDATA%\Programs\Picvault; /S installs (and, given to the uninstaller, uninstalls)
; without asking anything. The uninstaller removes the program's own files, its Start menu
; entries, its entry in the system's apps and the hourly check's task, and keeps the user's
; result files, library and photos.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Picvault"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Picvault"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Picvault"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}.0"
VIAddVersionKey "FileVersion" "${VERSION}.0"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey "CompanyName" "The Picvault developers"
VIAddVersionKey "LegalCopyright" "The Picvault developers"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\picvault.exe"
!define MUI_UNCONFIRMPAGE_TEXT_TOP "Picvault will be removed from $INSTDIR. Your result files, \
  your library of followed accounts and your photos stay where they are: in \
  $LOCALAPPDATA\Picvault and in your Pictures folder."

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Picvault"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateShortCut "$SMPROGRAMS\Picvault.lnk" "$INSTDIR\picvault.exe" "" "$INSTDIR\picvault.exe" 0
  CreateShortCut "$SMPROGRAMS\Picvault Library.lnk" "$INSTDIR\picvault.exe" "--library" \
    "$INSTDIR\picvault.exe" 0

  ; The system's list of apps: the user's own part of it.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The Picvault developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\picvault.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  ; The hourly check's task, if the Library turned it on (its name carries the user's).
  ReadEnvStr $0 USERNAME
  nsExec::Exec '"$SYSDIR\schtasks.exe" /Delete /TN "Picvault update ($0)" /F'
  Pop $1

  Delete "$SMPROGRAMS\Picvault.lnk"
  Delete "$SMPROGRAMS\Picvault Library.lnk"
  ; Only the files the installer put there: a folder the user chose may hold others.
  !include "${FILES}"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DetailPrint "Your result files, library and photos are kept ($LOCALAPPDATA\Picvault, Pictures)."
SectionEnd
