# Generates the application context source from the configuration document, the permission
# document, the page files and the icons. Runs as a script at build time (cmake -P), on the build
# host, so the Windows cross build gets the same context without a host compiler.
#
# Inputs (-D): CONF, PERMISSIONS, SHELL_DIR (src-shell), BACKEND (webkitgtk | webview2),
#              DASHBOARD_ORIGIN, OUT (the .cpp to write).
cmake_minimum_required(VERSION 3.25)

foreach(var CONF PERMISSIONS SHELL_DIR BACKEND DASHBOARD_ORIGIN OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "app_context.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT DASHBOARD_ORIGIN MATCHES "^https?://[^/]+$")
  message(FATAL_ERROR "CORVANTA_DASHBOARD_ORIGIN must be an origin (scheme://host[:port]), got '${DASHBOARD_ORIGIN}'")
endif()

file(READ ${CONF} conf)
file(READ ${PERMISSIONS} perms)

# A C++ string literal for `text` (the values here hold no control characters).
function(cxx_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

function(json_get out)
  string(JSON value GET "${conf}" ${ARGN})
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(json_bool out)
  string(JSON value GET "${conf}" ${ARGN})
  if(value)
    set(${out} "true" PARENT_SCOPE)
  else()
    set(${out} "false" PARENT_SCOPE)
  endif()
endfunction()

set(body "")
set(data "")
macro(emit line)
  string(APPEND body "    ${line}\n")
endmacro()

# An embedded file as a static array; sets ${out} to the array's name (or empty for an empty file).
set(file_index 0)
function(embed out path)
  file(READ ${path} hex HEX)
  if(hex STREQUAL "")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" hex "${hex}")
  math(EXPR index "${file_index} + 1")
  set(file_index ${index} PARENT_SCOPE)
  set(name "kFile${index}")
  set(data "${data}// ${path}\nconstexpr unsigned char ${name}[] = {\n${hex}\n};\n" PARENT_SCOPE)
  set(${out} ${name} PARENT_SCOPE)
endfunction()

function(mime_type out path)
  get_filename_component(ext ${path} LAST_EXT)
  string(TOLOWER "${ext}" ext)
  set(type "application/octet-stream")
  if(ext STREQUAL ".html" OR ext STREQUAL ".htm")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".js" OR ext STREQUAL ".mjs")
    set(type "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(ext STREQUAL ".json")
    set(type "application/json")
  elseif(ext STREQUAL ".png")
    set(type "image/png")
  elseif(ext STREQUAL ".svg")
    set(type "image/svg+xml")
  elseif(ext STREQUAL ".ico")
    set(type "image/x-icon")
  endif()
  set(${out} "${type}" PARENT_SCOPE)
endfunction()

# Product identity.
foreach(pair "name;productName" "identifier;identifier")
  list(GET pair 0 field)
  list(GET pair 1 key)
  json_get(value ${key})
  cxx_string(literal "${value}")
  emit("context.product.${field} = ${literal};")
endforeach()
foreach(pair "description;description" "package_name;name" "authors;authors" "company;company")
  list(GET pair 0 field)
  list(GET pair 1 key)
  json_get(value package ${key})
  cxx_string(literal "${value}")
  emit("context.product.${field} = ${literal};")
endforeach()
# The version has one source, the CMake project version (VERSION); the configuration's own
# "version" must agree with it, so that a release cannot ship two numbers.
json_get(version version)
if(DEFINED VERSION AND NOT VERSION STREQUAL version)
  message(FATAL_ERROR "the configuration's version '${version}' differs from the project version '${VERSION}'")
endif()
cxx_string(literal "${version}")
emit("context.product.version = ${literal};")
if(NOT version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "the version '${version}' is not MAJOR.MINOR.PATCH")
endif()

# Origins.
json_get(local_origin app security localOrigin ${BACKEND})
cxx_string(literal "${local_origin}")
emit("context.local_origin = ${literal};")
cxx_string(literal "${DASHBOARD_ORIGIN}")
emit("context.dashboard_origin = ${literal};")
json_bool(flag app security freezePrototype)
emit("context.freeze_prototypes = ${flag};")
json_bool(flag app security assetProtocol)
emit("context.asset_protocol = ${flag};")
json_get(csp app security csp)
if(csp STREQUAL "null" OR csp STREQUAL "")
  emit("context.add_content_security_policy = false;")
else()
  emit("context.add_content_security_policy = true;")
endif()

# Windows.
string(JSON window_count LENGTH "${conf}" app windows)
math(EXPR last "${window_count} - 1")
foreach(i RANGE ${last})
  emit("{")
  emit("    WindowConfig window;")
  foreach(pair "label;label" "title;title" "url;url")
    list(GET pair 0 field)
    list(GET pair 1 key)
    json_get(value app windows ${i} ${key})
    string(REPLACE "{dashboard}" "${DASHBOARD_ORIGIN}" value "${value}")
    cxx_string(literal "${value}")
    emit("    window.${field} = ${literal};")
  endforeach()
  foreach(pair "width;width" "height;height")
    list(GET pair 0 field)
    list(GET pair 1 key)
    json_get(value app windows ${i} ${key})
    emit("    window.${field} = ${value};")
  endforeach()
  foreach(pair "create_at_start;createAtStart" "center;center" "resizable;resizable" "maximizable;maximizable"
               "minimizable;minimizable" "closable;closable" "fullscreen;fullscreen" "maximized;maximized"
               "visible;visible" "focus;focus" "focusable;focusable" "decorations;decorations" "shadow;shadow"
               "transparent;transparent" "always_on_top;alwaysOnTop" "always_on_bottom;alwaysOnBottom"
               "visible_on_all_workspaces;visibleOnAllWorkspaces" "content_protected;contentProtected"
               "skip_taskbar;skipTaskbar" "incognito;incognito" "zoom_hotkeys;zoomHotkeys"
               "browser_extensions;browserExtensions" "javascript;javascript")
    list(GET pair 0 field)
    list(GET pair 1 key)
    json_bool(flag app windows ${i} ${key})
    emit("    window.${field} = ${flag};")
  endforeach()
  emit("    context.windows.push_back(std::move(window));")
  emit("}")
endforeach()

# Page files, keyed by their path under the page folder.
json_get(page_folder build pageFolder)
get_filename_component(page_dir "${SHELL_DIR}/${page_folder}" ABSOLUTE)
file(GLOB_RECURSE page_files LIST_DIRECTORIES false RELATIVE ${page_dir} ${page_dir}/*)
list(SORT page_files)
foreach(relative IN LISTS page_files)
  embed(array ${page_dir}/${relative})
  mime_type(type ${relative})
  cxx_string(key "/${relative}")
  cxx_string(mime "${type}")
  if(array STREQUAL "")
    emit("context.files.push_back({${key}, ${mime}, {}});")
  else()
    emit("context.files.push_back({${key}, ${mime}, std::span<const unsigned char>(${array})});")
  endif()
endforeach()

# Icons: each named file that exists is embedded; missing ones stay empty.
string(JSON icon_count LENGTH "${conf}" bundle icon)
math(EXPR last "${icon_count} - 1")
foreach(i RANGE ${last})
  json_get(icon bundle icon ${i})
  cxx_string(name "${icon}")
  set(array "")
  # The icons are generated into the build folder (ICON_ROOT); the names keep their "icons/" part.
  if(NOT DEFINED ICON_ROOT)
    set(ICON_ROOT ${SHELL_DIR})
  endif()
  if(EXISTS ${ICON_ROOT}/${icon})
    embed(array ${ICON_ROOT}/${icon})
  endif()
  if(array STREQUAL "")
    emit("context.icons.push_back({${name}, {}});")
  else()
    emit("context.icons.push_back({${name}, std::span<const unsigned char>(${array})});")
  endif()
endforeach()

# Permissions.
string(JSON label GET "${perms}" ownCommands windows 0)
cxx_string(literal "${label}")
emit("context.admission.window_label = ${literal};")
emit("context.admission.local_origin = context.local_origin;")
emit("context.admission.dashboard_origin = context.dashboard_origin;")
# A grant for local pages alone must name the own commands' window and the local pages only.
function(require_local_grant section what)
  string(JSON grant_label GET "${perms}" ${section} windows 0)
  string(JSON grant_pages GET "${perms}" ${section} pages)
  if(NOT grant_label STREQUAL label OR NOT grant_pages STREQUAL "[ \"local\" ]")
    message(FATAL_ERROR "${what} must name window '${label}' and local pages only (got ${grant_label}, ${grant_pages})")
  endif()
endfunction()
require_local_grant(localCommands "the local commands")
string(JSON local_count LENGTH "${perms}" localCommands commands)
math(EXPR last "${local_count} - 1")
foreach(i RANGE ${last})
  string(JSON command GET "${perms}" localCommands commands ${i})
  cxx_string(literal "${command}")
  emit("context.admission.local_commands.insert(${literal});")
endforeach()
require_local_grant(pluginGrant "the plug-in grant")
string(JSON plugin_count LENGTH "${perms}" pluginGrant commands)
math(EXPR last "${plugin_count} - 1")
foreach(i RANGE ${last})
  string(JSON plugin MEMBER "${perms}" pluginGrant commands ${i})
  string(JSON command_count LENGTH "${perms}" pluginGrant commands ${plugin})
  math(EXPR last_command "${command_count} - 1")
  foreach(j RANGE ${last_command})
    string(JSON command GET "${perms}" pluginGrant commands ${plugin} ${j})
    cxx_string(literal "plugin:${plugin}|${command}")
    emit("context.admission.plugin_grant.insert(${literal});")
  endforeach()
endforeach()
string(JSON scope_count LENGTH "${perms}" pluginGrant openerScope allow)
math(EXPR last "${scope_count} - 1")
foreach(i RANGE ${last})
  string(JSON pattern GET "${perms}" pluginGrant openerScope allow ${i})
  cxx_string(literal "${pattern}")
  emit("context.opener_scope.push_back(${literal});")
endforeach()

set(source "// Generated by cmake/app_context.cmake from src-shell/corvanta.conf.json,
// src-shell/permissions.json, the page files and the icons. Do not edit.
#include <utility>

#include \"shell/app_context.hpp\"

namespace corvanta::shell {
namespace {

${data}
}  // namespace

Result<AppContext> generated_app_context() {
    AppContext context;
${body}
    for (const auto* origin : {&context.local_origin, &context.dashboard_origin})
        if (!parse_origin(*origin)) return fail(\"The configured origin \" + *origin + \" does not parse\");
    return context;
}

}  // namespace corvanta::shell
")
# Rewrite only on change, so an unchanged context does not rebuild its dependants.
if(EXISTS ${OUT})
  file(READ ${OUT} previous)
  if(previous STREQUAL source)
    return()
  endif()
endif()
file(WRITE ${OUT} "${source}")
