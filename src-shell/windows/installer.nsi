; Corvanta's per-user installer: puts the program into %LOCALAPPDATA%\Programs\Corvanta, adds a
; Start-menu shortcut and an uninstaller registered under HKCU, and never asks for admin rights.
; An optional part, off by default, starts Corvanta on its print agent page when the user signs in
; (a per-user Run entry); a silent install turns it on with /PRINTNODE.
; Built by the Windows build (target package_installer), which passes these definitions:
;   VERSION, PRODUCT_EXE, LOADER_DLL, LOADER_LICENSE, PDFJS_LICENSE, FOXIT_LICENSE, LIBERATION_LICENSE,
;   CMAPS_LICENSE, NOTICES, ICON, OUTFILE

; A 64-bit installer for a 64-bit program (it also runs where no 32-bit Windows layer exists).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Corvanta"
!define IDENTIFIER "com.corvanta.store"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "${PRODUCT} print node"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
; The WebView2 runtime's product code; its "pv" value is its version when it is installed.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "corvanta"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright corvanta"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\corvanta.exe"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"


; The program cannot show its window without the WebView2 runtime. It is part of Windows 11 and of
; current Windows 10; elsewhere the operator installs Microsoft's Evergreen bootstrapper. The
; installer only points the way: it downloads nothing itself.
Function WarnWithoutWebView2
  ClearErrors
  SetRegView 64
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  SetRegView lastused
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    MessageBox MB_ICONINFORMATION "The Microsoft Edge WebView2 Runtime was not found on this computer. \
${PRODUCT} needs it to show its window: install the Evergreen WebView2 Runtime from Microsoft \
(https://go.microsoft.com/fwlink/p/?LinkId=2124703) before starting ${PRODUCT}." /SD IDOK
  ${EndIf}
FunctionEnd

Section "!${PRODUCT}" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "/oname=corvanta.exe" "${PRODUCT_EXE}"
  File "/oname=WebView2Loader.dll" "${LOADER_DLL}"
  File "/oname=WebView2Loader-LICENSE.txt" "${LOADER_LICENSE}"
  File "/oname=PDFjs-LICENSE.txt" "${PDFJS_LICENSE}"
  File "/oname=FoxitFonts-LICENSE.txt" "${FOXIT_LICENSE}"
  File "/oname=LiberationFonts-LICENSE.txt" "${LIBERATION_LICENSE}"
  File "/oname=AdobeCMaps-LICENSE.txt" "${CMAPS_LICENSE}"
  File "/oname=THIRD-PARTY-NOTICES.txt" "${NOTICES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\corvanta.exe" "" "$INSTDIR\corvanta.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "corvanta"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\corvanta.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  Call WarnWithoutWebView2
SectionEnd

; Off unless chosen: a workstation that serves as a print node opens the print agent page at
; every sign-in, for this user only.
Section /o "Start as a print node when I sign in" SecPrintNode
  WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\corvanta.exe" --page agent'
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecMain} "The ${PRODUCT} program and its Start-menu shortcut."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPrintNode} "Opens ${PRODUCT} on its print agent page at every sign-in, so this computer prints the jobs of a print server."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  SetShellVarContext current
  ; /PRINTNODE on the command line selects the print-node part (for silent installs).
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PRINTNODE" $1
  ${IfNot} ${Errors}
    SectionGetFlags ${SecPrintNode} $2
    IntOp $2 $2 | ${SF_SELECTED}
    SectionSetFlags ${SecPrintNode} $2
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\corvanta.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\WebView2Loader-LICENSE.txt"
  Delete "$INSTDIR\PDFjs-LICENSE.txt"
  Delete "$INSTDIR\FoxitFonts-LICENSE.txt"
  Delete "$INSTDIR\LiberationFonts-LICENSE.txt"
  Delete "$INSTDIR\AdobeCMaps-LICENSE.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; Before the uninstall key, whose removal marks the end of the uninstall.
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The browser data under %LOCALAPPDATA%\${IDENTIFIER} (the print agent page's saved settings)
  ; stays, so a reinstall keeps the workstation's print server and printer identifier.
SectionEnd
