; The Windows installer: 64-bit, for the current user only (no administrator rights), into
; %LOCALAPPDATA%\Programs\Korvane. The staged tree (STAGE) holds bin\ (the three programs, their
; DLLs and Qt's plugins) and share\korvane\ (the header images the desk copies into each user's
; data folder, %APPDATA%\Korvane). The uninstaller removes what was installed and leaves the
; data folder alone: the credential, the settings and the order journal are the user's.
; makensis -DVERSION=<x.y.z> -DSTAGE=<folder> -DOUTFILE=<installer.exe> korvane.nsi
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvane"

Name "Korvane ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Korvane"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Korvane"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File /r "${STAGE}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\Korvane"
  CreateShortcut "$SMPROGRAMS\Korvane\Korvane.lnk" "$INSTDIR\bin\launcher.exe" "" \
    "$INSTDIR\bin\launcher.exe" 0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Korvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Korvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  RMDir /r "$INSTDIR\bin"
  RMDir /r "$INSTDIR\share"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Korvane\Korvane.lnk"
  RMDir "$SMPROGRAMS\Korvane"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
