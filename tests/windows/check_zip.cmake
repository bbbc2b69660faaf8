# Host-side check of the distributable zip: exactly the program, the WebView2 loader and its
# licence, the licences of PDF.js and of its fonts and character maps, and the third-party notices,
# in one Corvanta/ folder; the licence texts are the real ones.   cmake -DZIP=<file> -P check_zip.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${ZIP} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read ${ZIP}")
endif()
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" entries "${listing}")
list(FILTER entries EXCLUDE REGEX "/$")
list(SORT entries)
set(expected Corvanta/AdobeCMaps-LICENSE.txt Corvanta/FoxitFonts-LICENSE.txt Corvanta/LiberationFonts-LICENSE.txt
             Corvanta/PDFjs-LICENSE.txt Corvanta/THIRD-PARTY-NOTICES.txt Corvanta/WebView2Loader-LICENSE.txt
             Corvanta/WebView2Loader.dll Corvanta/corvanta.exe)
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "${ZIP} holds [${entries}], expected [${expected}]")
endif()
# The licence files hold their texts, not an empty stand-in.
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/zip-check)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ZIP} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/zip-check RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${ZIP}")
endif()
# Each licence file, and a line only its own text has.
foreach(pair "PDFjs-LICENSE.txt|Apache License" "FoxitFonts-LICENSE.txt|PDFium Authors"
             "LiberationFonts-LICENSE.txt|SIL OPEN FONT LICENSE Version 1.1" "AdobeCMaps-LICENSE.txt|Adobe Systems Incorporated")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 marker)
  file(READ ${CMAKE_CURRENT_BINARY_DIR}/zip-check/Corvanta/${name} text)
  string(FIND "${text}" "${marker}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${ZIP}: ${name} does not hold its licence (no \"${marker}\")")
  endif()
endforeach()
file(READ ${CMAKE_CURRENT_BINARY_DIR}/zip-check/Corvanta/THIRD-PARTY-NOTICES.txt notices)
foreach(part "PDF.js" "nlohmann/json" "spdlog" "zlib" "WebView2Loader.dll" "Foxit fonts" "FoxitFonts-LICENSE.txt" "Liberation Sans"
             "SIL Open Font License" "LiberationFonts-LICENSE.txt" "Adobe character maps" "AdobeCMaps-LICENSE.txt")
  string(FIND "${notices}" "${part}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${ZIP}: THIRD-PARTY-NOTICES.txt does not name ${part}")
  endif()
endforeach()
file(REMOVE_RECURSE ${CMAKE_CURRENT_BINARY_DIR}/zip-check)
message(STATUS "zip holds: ${entries}")
