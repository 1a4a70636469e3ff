# Fails when a source file of core/ or app/ builds a path the two ways that
# break on Windows, or asks the library whether an entry is a link:
#   cmake -DSOURCE_DIR=<repo> -P cmake/check_path_habits.cmake
# libstdc++ on Windows builds a std::filesystem::path from a narrow string
# without decoding UTF-8, throws from path::string() for a name that is not
# valid UTF-16, and its symlink_status follows junctions (so remove_all
# empties a junction's target). Paths come from texts through path_from_utf8
# (core/util/path_text.h) and go back through path_to_utf8(_lossy); links are
# asked of core/util/links.h. A line whose comment starts with "native:"
# builds a path from the system's own name (a wide string) and is let through.
# Comments are not looked at; a literal of printable ASCII is a safe narrow
# string and is let through.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR not set")
endif()

# The helpers themselves.
set(exempt_files core/util/path_text.cpp core/util/links.cpp core/util/links.h)
# The page packer runs on the build machine over the repository's own files.
set(exempt_string_files app/assets/asset_pack.cpp app/assets/asset_pack_main.cpp)

set(rules
  "symlink_status|is_symlink\\(|links are asked of entry_is_link/is_link (core/util/links.h)"
  "(fs|filesystem)::path *[({]|a path from a text goes through path_from_utf8"
  "(fs|filesystem)::path +[A-Za-z_][A-Za-z_0-9]* *{[^}]|a path from a text goes through path_from_utf8"
  "u8path|u8string\\(|path_from_utf8 / path_to_utf8 convert between texts and paths"
  "(\\.|->)string\\(\\)|generic_string\\(|path_to_utf8_lossy gives a path's text (path::string throws on Windows)"
  "/=? *std::string\\(|a path part from a text goes through path_from_utf8"
  "remove_all\\(|recursive_directory_iterator|remove_tree and list_folder_kinds never descend through a link")

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/core/*.cpp ${SOURCE_DIR}/core/*.h
     ${SOURCE_DIR}/app/*.cpp ${SOURCE_DIR}/app/*.h)
set(found 0)
foreach(relative IN LISTS sources)
  if(relative IN_LIST exempt_files)
    continue()
  endif()
  file(READ ${SOURCE_DIR}/${relative} text)
  # One list element per line: semicolons of the code must not split lines.
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "\\" "<backslash>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "//[ ]*native:")
      continue()
    endif()
    string(REGEX REPLACE "//.*$" "" code "${line}")
    string(REGEX REPLACE "path *[({]\"[ !#-~]*\"[)}]" "" code "${code}")
    string(REGEX REPLACE "path *(\\(\\)|{})" "" code "${code}")
    foreach(rule IN LISTS rules)
      string(REGEX MATCH "^(.*)\\|([^|]*)$" parts "${rule}")
      set(pattern "${CMAKE_MATCH_1}")
      set(advice "${CMAKE_MATCH_2}")
      if(relative IN_LIST exempt_string_files AND pattern MATCHES "string")
        continue()
      endif()
      if(code MATCHES "${pattern}")
        string(REPLACE "<semicolon>" ";" shown "${line}")
        string(REPLACE "<backslash>" "\\" shown "${shown}")
        message("${relative}:${number}: ${advice}\n    ${shown}")
        math(EXPR found "${found} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
if(found GREATER 0)
  message(FATAL_ERROR "${found} path habit(s) that break on Windows (see cmake/check_path_habits.cmake)")
endif()
message(STATUS "no path habits that break on Windows in core/ and app/")
