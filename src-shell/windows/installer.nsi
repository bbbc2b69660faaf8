; Corvanta's installer. By default per user: puts the program into %LOCALAPPDATA%\Programs\Corvanta,
; adds a Start-menu shortcut and an uninstaller registered under HKCU, and never asks for admin
; rights. An optional part, off by default, starts Corvanta on its print agent page when the user
; signs in (a per-user Run entry); a silent install turns it on with /PRINTNODE.
; With /ALLUSERS it installs for the whole computer: Program Files, the shortcut in every user's
; Start menu, the uninstaller and the sign-in start (on by default) under HKLM; only then does it
; ask for administrator rights. /D=folder chooses the folder in both modes.
; Built by the Windows build (target package_installer), which passes these definitions:
;   VERSION, PRODUCT_EXE, LOADER_DLL, LOADER_LICENSE, PDFJS_LICENSE, FOXIT_LICENSE, LIBERATION_LICENSE,
;   CMAPS_LICENSE, NOTICES, ICON, OUTFILE, SIGN_COMMAND (signs the uninstaller it is given)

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
; The per-user folder; .onInit moves it for /ALLUSERS or to where an earlier install went, unless
; /D= named one.
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; ERROR_ELEVATION_REQUIRED: a per-machine install or uninstall started without administrator rights.
!define ELEVATION_REQUIRED 740
!ifdef SIGN_COMMAND
  !uninstfinalize '${SIGN_COMMAND} "%1"'
!endif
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

  ; SHCTX is HKCU per user and HKLM per machine (SetShellVarContext in .onInit).
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "corvanta"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\corvanta.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1

  Call WarnWithoutWebView2
SectionEnd

; Per user off unless chosen: a workstation that serves as a print node opens the print agent page
; at every sign-in, for this user only. Per machine on by default, for every user (HKLM).
Section /o "Start as a print node at sign-in" SecPrintNode
  WriteRegStr SHCTX "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\corvanta.exe" --page agent'
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecMain} "The ${PRODUCT} program and its Start-menu shortcut."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPrintNode} "Opens ${PRODUCT} on its print agent page at every sign-in, so this computer prints the jobs of a print server."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function SelectPrintNode
  SectionGetFlags ${SecPrintNode} $2
  IntOp $2 $2 | ${SF_SELECTED}
  SectionSetFlags ${SecPrintNode} $2
FunctionEnd

; 1 when the command line named no folder (/D=): the mode's own folder, or an earlier install's, is used.
Var NoFolderGiven

Function .onInit
  ; Compared in the current user's context, where $LOCALAPPDATA is this user's (in the all-users
  ; context it is ProgramData).
  SetShellVarContext current
  StrCpy $NoFolderGiven 0
  ${If} $INSTDIR == "$LOCALAPPDATA\Programs\${PRODUCT}"
    StrCpy $NoFolderGiven 1
  ${EndIf}
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/ALLUSERS" $1
  ${IfNot} ${Errors}
    ; Administrator rights are asked for here only. A silent install (a deployment tool, which runs
    ; as SYSTEM or an administrator) cannot ask and fails with ERROR_ELEVATION_REQUIRED; an
    ; interactive one starts itself again through UAC with the same command line.
    UserInfo::GetAccountType
    Pop $1
    ${If} $1 != "Admin"
      ${If} ${Silent}
        SetErrorLevel ${ELEVATION_REQUIRED}
        Quit
      ${EndIf}
      ExecShell "runas" "$EXEPATH" "$0"
      Quit
    ${EndIf}
    SetShellVarContext all
    Call SelectPrintNode
    ${If} $NoFolderGiven == 1
      StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
    ${EndIf}
  ${EndIf}
  ; /PRINTNODE on the command line selects the print-node part (for silent per-user installs).
  ClearErrors
  ${GetOptions} $0 "/PRINTNODE" $1
  ${IfNot} ${Errors}
    Call SelectPrintNode
  ${EndIf}
  ; A reinstall goes where the earlier install of the same mode went.
  ${If} $NoFolderGiven == 1
    ReadRegStr $1 SHCTX "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $1 != ""
      StrCpy $INSTDIR $1
    ${EndIf}
  ${EndIf}
FunctionEnd

; The uninstaller serves the mode it was installed in: per machine when HKLM's uninstall entry
; names its folder.
Function un.onInit
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    UserInfo::GetAccountType
    Pop $1
    ${If} $1 != "Admin"
      MessageBox MB_ICONSTOP "${PRODUCT} was installed for all users; uninstalling it needs administrator rights." /SD IDOK
      SetErrorLevel ${ELEVATION_REQUIRED}
      Quit
    ${EndIf}
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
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
  DeleteRegValue SHCTX "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  ; Each user's data under %LOCALAPPDATA%\${IDENTIFIER} (the print agent page's saved settings,
  ; the log files) stays, so a reinstall keeps the workstation's print server and printer
  ; identifier.
SectionEnd
