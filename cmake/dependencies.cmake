# Third-party code: nlohmann/json and spdlog (header-only) and GoogleTest, all from Debian's packages.

# nlohmann/json: a JSON reader that keeps integers apart from numbers with a fraction or an
# exponent and looks members up by exact name. A cross build must not see the host's /usr/include,
# so the headers are copied into the build tree and used from there on both platforms.
find_path(CORVANTA_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(COPY ${CORVANTA_NLOHMANN_DIR}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/_deps/nlohmann/include)
add_library(nlohmann_json_headers INTERFACE)
target_include_directories(nlohmann_json_headers SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/_deps/nlohmann/include)

# spdlog (with {fmt}, which Debian's spdlog uses instead of its bundled copy): the rotating log
# file. Header-only on both platforms, copied into the build tree like nlohmann/json so the cross
# build never reads the host's /usr/include. Windows takes file names as UTF-16, so a log folder
# under a user name outside the ANSI code page still opens.
find_path(CORVANTA_SPDLOG_DIR spdlog/sinks/rotating_file_sink.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(CORVANTA_FMT_DIR fmt/format.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(COPY ${CORVANTA_SPDLOG_DIR}/spdlog ${CORVANTA_FMT_DIR}/fmt DESTINATION ${CMAKE_BINARY_DIR}/_deps/spdlog/include)
add_library(spdlog_headers INTERFACE)
target_include_directories(spdlog_headers SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/_deps/spdlog/include)
target_compile_definitions(spdlog_headers INTERFACE SPDLOG_HEADER_ONLY FMT_HEADER_ONLY $<$<BOOL:${WIN32}>:SPDLOG_WCHAR_FILENAMES>)

if(CORVANTA_TESTS)
  # GoogleTest built from Debian's sources, so the MinGW build gets its own copy.
  set(CORVANTA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${CORVANTA_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
