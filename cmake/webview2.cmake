# The WebView2 SDK (NuGet package Microsoft.Web.WebView2, BSD licence), restored into the build
# folder when the Windows build is configured and never kept in the repository. The restore goes
# through the machine's own .NET tooling and NuGet configuration: the build writes a tiny project
# file that only downloads the package, so no package source address is written anywhere here.
#   target corvanta_webview2_sdk (WebView2.h as a SYSTEM include)
#   CORVANTA_WEBVIEW2_LOADER_DLL, CORVANTA_WEBVIEW2_LICENSE: files shipped beside corvanta.exe
include_guard(GLOBAL)

set(CORVANTA_WEBVIEW2_VERSION 1.0.2903.40 CACHE STRING "Version of the Microsoft.Web.WebView2 NuGet package")

set(_wv2_packages ${CMAKE_BINARY_DIR}/_deps/nuget)
set(_wv2_root ${_wv2_packages}/microsoft.web.webview2/${CORVANTA_WEBVIEW2_VERSION})
set(_wv2_header ${_wv2_root}/build/native/include/WebView2.h)
set(CORVANTA_WEBVIEW2_HEADER ${_wv2_header} CACHE INTERNAL "WebView2.h of the restored SDK (the test stand-in reads it)")

if(NOT EXISTS ${_wv2_header})
  find_program(CORVANTA_DOTNET dotnet REQUIRED)
  # The project needs some target framework to restore; the SDK's own is always available offline.
  execute_process(COMMAND ${CORVANTA_DOTNET} --version OUTPUT_VARIABLE _dotnet_version
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _dotnet_rc)
  if(NOT _dotnet_rc EQUAL 0 OR NOT _dotnet_version MATCHES "^([0-9]+)\\.([0-9]+)")
    message(FATAL_ERROR "The WebView2 SDK restore needs the .NET SDK: `dotnet --version` gave '${_dotnet_version}'")
  endif()
  set(_tfm net${CMAKE_MATCH_1}.${CMAKE_MATCH_2})
  set(_restore_dir ${CMAKE_BINARY_DIR}/_deps/webview2-restore)
  file(WRITE ${_restore_dir}/webview2-restore.csproj
"<Project Sdk=\"Microsoft.NET.Sdk\">
  <!-- Written by cmake/webview2.cmake: downloads the WebView2 SDK and builds nothing. -->
  <PropertyGroup>
    <TargetFramework>${_tfm}</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageDownload Include=\"Microsoft.Web.WebView2\" Version=\"[${CORVANTA_WEBVIEW2_VERSION}]\" />
  </ItemGroup>
</Project>
")
  message(STATUS "Restoring Microsoft.Web.WebView2 ${CORVANTA_WEBVIEW2_VERSION} into ${_wv2_packages}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
            DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
            ${CORVANTA_DOTNET} restore ${_restore_dir}/webview2-restore.csproj --packages ${_wv2_packages}
    WORKING_DIRECTORY ${_restore_dir}
    RESULT_VARIABLE _restore_rc OUTPUT_VARIABLE _restore_out ERROR_VARIABLE _restore_out)
  if(NOT _restore_rc EQUAL 0 OR NOT EXISTS ${_wv2_header})
    message(FATAL_ERROR "Could not restore the NuGet package Microsoft.Web.WebView2 ${CORVANTA_WEBVIEW2_VERSION} "
                        "(dotnet restore exit ${_restore_rc}):\n${_restore_out}")
  endif()
endif()

set(CORVANTA_WEBVIEW2_LOADER_DLL ${_wv2_root}/build/native/x64/WebView2Loader.dll)
set(CORVANTA_WEBVIEW2_LICENSE ${_wv2_root}/LICENSE.txt)

# WebView2.h includes <EventToken.h>; MinGW-w64 ships it only as eventtoken.h, which a
# case-sensitive file system does not find under the other spelling.
set(_wv2_forward ${CMAKE_BINARY_DIR}/_deps/webview2/include)
file(CONFIGURE OUTPUT ${_wv2_forward}/EventToken.h CONTENT "#include <eventtoken.h>\n")

add_library(corvanta_webview2_sdk INTERFACE)
target_include_directories(corvanta_webview2_sdk SYSTEM INTERFACE ${_wv2_forward} ${_wv2_root}/build/native/include)
