# The program's icons, rendered at build time from our one drawing, src-shell/icons/icon.svg, into
# <build>/icons/: the PNG, ICO and ICNS files that the configuration names, for both builds.
#   target corvanta_icons; variables CORVANTA_ICON_DIR, CORVANTA_ICON_ICO, CORVANTA_ICON_FILES.
# Tools: rsvg-convert (librsvg2-bin), ImageMagick's convert (by full path: another `convert` may
# come first on PATH) and Python 3 for our small ICNS writer.
include_guard(GLOBAL)

find_program(CORVANTA_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(CORVANTA_IMAGEMAGICK_CONVERT convert PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
find_program(CORVANTA_PYTHON3 python3 PATHS /usr/bin REQUIRED)

set(CORVANTA_ICON_SOURCE ${PROJECT_SOURCE_DIR}/src-shell/icons/icon.svg)
set(CORVANTA_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(CORVANTA_ICON_ICO ${CORVANTA_ICON_DIR}/icon.ico)
# The files the configuration names, as built here (the application context embeds them).
set(CORVANTA_ICON_FILES ${CORVANTA_ICON_DIR}/32x32.png ${CORVANTA_ICON_DIR}/128x128.png
    ${CORVANTA_ICON_DIR}/128x128@2x.png ${CORVANTA_ICON_DIR}/icon.icns ${CORVANTA_ICON_ICO})

# Every square size any icon file needs; 256 is also 128x128@2x, 512 only goes into the ICNS.
set(_sizes 16 24 32 48 64 128 256 512)
set(_renders)
foreach(size IN LISTS _sizes)
  set(png ${CORVANTA_ICON_DIR}/sizes/${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVANTA_ICON_DIR}/sizes
    COMMAND ${CORVANTA_RSVG_CONVERT} --width=${size} --height=${size} --format=png
            --output=${png} ${CORVANTA_ICON_SOURCE}
    DEPENDS ${CORVANTA_ICON_SOURCE}
    COMMENT "Rendering the ${size}px icon" VERBATIM)
  set(_png_${size} ${png})
  list(APPEND _renders ${png})
endforeach()

add_custom_command(
  OUTPUT ${CORVANTA_ICON_DIR}/32x32.png ${CORVANTA_ICON_DIR}/128x128.png ${CORVANTA_ICON_DIR}/128x128@2x.png
  COMMAND ${CMAKE_COMMAND} -E copy ${_png_32} ${CORVANTA_ICON_DIR}/32x32.png
  COMMAND ${CMAKE_COMMAND} -E copy ${_png_128} ${CORVANTA_ICON_DIR}/128x128.png
  COMMAND ${CMAKE_COMMAND} -E copy ${_png_256} ${CORVANTA_ICON_DIR}/128x128@2x.png
  DEPENDS ${_png_32} ${_png_128} ${_png_256} VERBATIM)

# The Windows icon group: six images at 32 bits per pixel; ImageMagick stores 256px as PNG.
add_custom_command(OUTPUT ${CORVANTA_ICON_ICO}
  COMMAND ${CORVANTA_IMAGEMAGICK_CONVERT} ${_png_16} ${_png_24} ${_png_32} ${_png_48} ${_png_64} ${_png_256}
          ${CORVANTA_ICON_ICO}
  DEPENDS ${_png_16} ${_png_24} ${_png_32} ${_png_48} ${_png_64} ${_png_256}
  COMMENT "Assembling icon.ico" VERBATIM)

add_custom_command(OUTPUT ${CORVANTA_ICON_DIR}/icon.icns
  COMMAND ${CORVANTA_PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/write_icns.py ${CORVANTA_ICON_DIR}/icon.icns
          icp4=${_png_16} icp5=${_png_32} icp6=${_png_64} ic07=${_png_128} ic08=${_png_256} ic09=${_png_512}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/write_icns.py ${_png_16} ${_png_32} ${_png_64} ${_png_128} ${_png_256} ${_png_512}
  COMMENT "Writing icon.icns" VERBATIM)

add_custom_target(corvanta_icons ALL DEPENDS
  ${CORVANTA_ICON_DIR}/32x32.png ${CORVANTA_ICON_DIR}/128x128.png ${CORVANTA_ICON_DIR}/128x128@2x.png
  ${CORVANTA_ICON_DIR}/icon.icns ${CORVANTA_ICON_ICO})
