# Writes the resource lines that link PDF.js's character maps (cmaps/*.bcmap) and standard fonts
# (standard_fonts/*.pfb, *.ttf) into the program, one RCDATA resource each, named by its path under
# the package in capitals (CMAPS/UNIGB-UCS2-H.BCMAP), as wv2_print.cpp looks them up.
#   cmake -DPDFJS_ROOT=.../node_modules/pdfjs-dist -DOUTPUT=.../print_page_fonts.rc -P print_page_fonts.cmake
file(GLOB cmaps RELATIVE "${PDFJS_ROOT}" "${PDFJS_ROOT}/cmaps/*.bcmap")
file(GLOB fonts RELATIVE "${PDFJS_ROOT}" "${PDFJS_ROOT}/standard_fonts/*.pfb" "${PDFJS_ROOT}/standard_fonts/*.ttf")
if(NOT cmaps OR NOT fonts)
  message(FATAL_ERROR "PDF.js's cmaps/ or standard_fonts/ is missing under ${PDFJS_ROOT}")
endif()
set(text "// PDF.js's character maps and standard fonts for the print page (written by print_page_fonts.cmake).\n")
# The names stay unquoted: windres joins a quoted name to the quoted file name on the line before.
foreach(name IN LISTS cmaps fonts)
  string(TOUPPER "${name}" id)
  if(NOT id MATCHES "^[A-Z_]+/[A-Z0-9._-]+$")
    message(FATAL_ERROR "PDF.js file name that cannot be a resource name: ${name}")
  endif()
  string(APPEND text "${id} RCDATA \"${PDFJS_ROOT}/${name}\"\n")
endforeach()
file(WRITE "${OUTPUT}" "${text}")
