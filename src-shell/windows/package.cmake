# The Windows distributables, built with the program (part of `all`):
#   <build>/dist/corvanta-<version>-windows-x64.zip   a Corvanta/ folder to unpack anywhere
#   <build>/dist/corvanta-<version>-setup.exe         the per-user NSIS installer
# Both carry corvanta.exe, WebView2Loader.dll, the loader's licence, the licences of PDF.js and of
# the fonts and character maps that come with it (all built into the program) and the third-party
# notices; nothing else is needed beside the program (the C and C++ run times are linked statically).
# Signing: scripts/sign.sh signs corvanta.exe and corvanta-call.exe as they are linked, the
# uninstaller as NSIS writes it and the installer once built, each in place, when CORVANTA_SIGN_PFX
# and CORVANTA_SIGN_PASSWORD (and optionally CORVANTA_SIGN_TIMESTAMP) are in the build's
# environment; without them it leaves them unsigned (see docs/windows.md).
include_guard(GLOBAL)

find_program(CORVANTA_MAKENSIS makensis REQUIRED)
set(CORVANTA_SIGN_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/sign.sh CACHE INTERNAL "")
foreach(program corvanta corvanta-call)
  add_custom_command(TARGET ${program} POST_BUILD COMMAND bash ${CORVANTA_SIGN_SCRIPT} $<TARGET_FILE:${program}> VERBATIM)
endforeach()

set(_dist ${CMAKE_BINARY_DIR}/dist)
set(_stage ${_dist}/stage/Corvanta)
set(CORVANTA_ZIP ${_dist}/corvanta-${PROJECT_VERSION}-windows-x64.zip CACHE INTERNAL "")
set(CORVANTA_INSTALLER_NAME corvanta-${PROJECT_VERSION}-setup.exe CACHE INTERNAL "")
set(_installer ${_dist}/${CORVANTA_INSTALLER_NAME})
set(_nsi ${CMAKE_CURRENT_LIST_DIR}/installer.nsi)
# Installed by npm with the print page (src/shell/CMakeLists.txt, target corvanta_pdfjs).
set(_pdfjs_dist ${CMAKE_BINARY_DIR}/src-shell/src/shell/print-page/node_modules/pdfjs-dist)
set(_pdfjs_license ${_pdfjs_dist}/LICENSE)
# The texts pdfjs-dist ships beside its standard fonts and character maps (print_page_fonts.cmake
# links those into the program).
set(_foxit_license ${_pdfjs_dist}/standard_fonts/LICENSE_FOXIT)
set(_liberation_license ${_pdfjs_dist}/standard_fonts/LICENSE_LIBERATION)
set(_cmaps_license ${_pdfjs_dist}/cmaps/LICENSE)
set(_notices ${CMAKE_CURRENT_LIST_DIR}/THIRD-PARTY-NOTICES.txt)

add_custom_command(OUTPUT ${CORVANTA_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_dist}/stage
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:corvanta> ${_stage}/corvanta.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${CORVANTA_WEBVIEW2_LOADER_DLL} ${_stage}/WebView2Loader.dll
  COMMAND ${CMAKE_COMMAND} -E copy ${CORVANTA_WEBVIEW2_LICENSE} ${_stage}/WebView2Loader-LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${_pdfjs_license} ${_stage}/PDFjs-LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${_foxit_license} ${_stage}/FoxitFonts-LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${_liberation_license} ${_stage}/LiberationFonts-LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${_cmaps_license} ${_stage}/AdobeCMaps-LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${_notices} ${_stage}/THIRD-PARTY-NOTICES.txt
  COMMAND ${CMAKE_COMMAND} -E rm -f ${CORVANTA_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir ${_dist}/stage ${CMAKE_COMMAND} -E tar cf ${CORVANTA_ZIP} --format=zip Corvanta
  DEPENDS corvanta $<TARGET_FILE:corvanta> ${CORVANTA_WEBVIEW2_LOADER_DLL} ${CORVANTA_WEBVIEW2_LICENSE} ${_notices}
          corvanta_pdfjs
  COMMENT "Packing ${CORVANTA_ZIP}" VERBATIM)
add_custom_target(package_zip ALL DEPENDS ${CORVANTA_ZIP})

add_custom_command(OUTPUT ${_installer}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_dist}
  COMMAND ${CORVANTA_MAKENSIS} -V2 -NOCD
          -DVERSION=${PROJECT_VERSION}
          -DPRODUCT_EXE=$<TARGET_FILE:corvanta>
          -DLOADER_DLL=${CORVANTA_WEBVIEW2_LOADER_DLL}
          -DLOADER_LICENSE=${CORVANTA_WEBVIEW2_LICENSE}
          -DPDFJS_LICENSE=${_pdfjs_license}
          -DFOXIT_LICENSE=${_foxit_license}
          -DLIBERATION_LICENSE=${_liberation_license}
          -DCMAPS_LICENSE=${_cmaps_license}
          -DNOTICES=${_notices}
          -DICON=${CORVANTA_ICON_ICO}
          -DOUTFILE=${_installer}
          "-DSIGN_COMMAND=bash ${CORVANTA_SIGN_SCRIPT}"
          ${_nsi}
  COMMAND bash ${CORVANTA_SIGN_SCRIPT} ${_installer}
  DEPENDS corvanta $<TARGET_FILE:corvanta> ${_nsi} ${CORVANTA_SIGN_SCRIPT} ${CORVANTA_WEBVIEW2_LOADER_DLL} ${CORVANTA_WEBVIEW2_LICENSE}
          ${CORVANTA_ICON_ICO} corvanta_icons ${_notices} corvanta_pdfjs
  COMMENT "Building the installer ${_installer}" VERBATIM)
add_custom_target(package_installer ALL DEPENDS ${_installer})
