# The Windows side of the shell (included by this folder's CMakeLists.txt on WIN32): the WebView2
# backend sources, the WebView2 SDK, the executable's resources, the loader DLL beside the program
# and the distributables. The `corvanta` program and the `corvanta_shell` library exist already.
include(${PROJECT_SOURCE_DIR}/cmake/webview2.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/icons.cmake)

file(GLOB CORVANTA_WV2_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/wv2_*.cpp)

# WebView2Loader.dll is loaded at run time from the program's own folder.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/bin/WebView2Loader.dll
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CORVANTA_WEBVIEW2_LOADER_DLL} ${CMAKE_BINARY_DIR}/bin/WebView2Loader.dll
  DEPENDS ${CORVANTA_WEBVIEW2_LOADER_DLL} VERBATIM)
add_custom_target(corvanta_webview2_loader ALL DEPENDS ${CMAKE_BINARY_DIR}/bin/WebView2Loader.dll)

# Resources: version information, icon group 32512 and the manifest. Compiled on their own so that
# the C++ warning flags never reach windres.
set(CORVANTA_RC_ICON ${CORVANTA_ICON_ICO})
set(CORVANTA_RC_MANIFEST ${PROJECT_SOURCE_DIR}/src-shell/windows/corvanta.manifest)
configure_file(${PROJECT_SOURCE_DIR}/src-shell/windows/corvanta.rc.in ${CMAKE_CURRENT_BINARY_DIR}/corvanta.rc @ONLY)
add_library(corvanta_resources OBJECT ${CMAKE_CURRENT_BINARY_DIR}/corvanta.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/corvanta.rc PROPERTIES
  OBJECT_DEPENDS "${CORVANTA_ICON_ICO};${CORVANTA_RC_MANIFEST}")
add_dependencies(corvanta_resources corvanta_icons)

# The backend joins the shared shell library; the resources and the GUI subsystem go to the program.
target_sources(corvanta_shell PRIVATE ${CORVANTA_WV2_SOURCES})
target_link_libraries(corvanta_shell PUBLIC corvanta_webview2_sdk shlwapi shell32 ole32 user32)
set(CORVANTA_SHELL_BACKEND_READY ON)

target_sources(corvanta PRIVATE $<TARGET_OBJECTS:corvanta_resources>)
set_target_properties(corvanta PROPERTIES WIN32_EXECUTABLE ON)  # -mwindows: no console window
add_dependencies(corvanta corvanta_webview2_loader)

include(${PROJECT_SOURCE_DIR}/src-shell/windows/package.cmake)
