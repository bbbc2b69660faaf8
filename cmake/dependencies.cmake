# Third-party code: nlohmann/json (header-only) and GoogleTest, both from Debian's packages.

# nlohmann/json: a JSON reader that keeps integers apart from numbers with a fraction or an
# exponent and looks members up by exact name. A cross build must not see the host's /usr/include,
# so the headers are copied into the build tree and used from there on both platforms.
find_path(CORVANTA_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(COPY ${CORVANTA_NLOHMANN_DIR}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/_deps/nlohmann/include)
add_library(nlohmann_json_headers INTERFACE)
target_include_directories(nlohmann_json_headers SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/_deps/nlohmann/include)

if(CORVANTA_TESTS)
  # GoogleTest built from Debian's sources, so the MinGW build gets its own copy.
  set(CORVANTA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${CORVANTA_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
