# Shared build helpers. Every folder that builds something has its own
# CMakeLists.txt; the parent folders pick them up, so adding a module never
# touches a file another module owns.

set(ZORVIK_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

# Adds DIR when it has a CMakeLists.txt; otherwise walks its child folders in
# name order and does the same for each. Folders named in ZORVIK_SKIP_DIRS
# (relative to the top) are passed over.
function(zorvik_add_children dir)
  if(dir IN_LIST ZORVIK_SKIP_DIRS)
    return()
  endif()
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_BINARY_DIR}/${dir})
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${dir}/${child})
      zorvik_add_children(${dir}/${child})
    endif()
  endforeach()
endfunction()

# zorvik_library(NAME SOURCES a.cpp b.cpp DEPS x y [CORE])
# A static library; its include root is the repository top, so headers are
# included as "core/util/json_record.h". CORE adds it to the umbrella target
# zorvik_core, which the application links.
function(zorvik_library name)
  cmake_parse_arguments(ARG "CORE" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform/include ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform/include ${CMAKE_BINARY_DIR}/generated)
    target_compile_options(${name} PRIVATE ${ZORVIK_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_CORE)
    target_link_libraries(zorvik_core INTERFACE ${name})
  endif()
endfunction()

# A clean build of the tests takes about a sixth less CPU time with it; a
# developer editing one test file may prefer it off (-DZORVIK_UNITY_TESTS=OFF).
option(ZORVIK_UNITY_TESTS "Compile each test program as one translation unit" ON)

# The headers of the test framework and the JSON library, which every test
# program reads and which are a third of the compile time of each, parsed once
# into a precompiled header that all of them take. Its target is given the
# settings the test programs share (a program whose settings differ for these
# headers gets them parsed as usual: the compiler checks).
if(WIN32)
  set(ZORVIK_TEST_THREAD_FLAGS "")
else()
  set(ZORVIK_TEST_THREAD_FLAGS -pthread)
endif()
function(zorvik_test_pch)
  if(TARGET zorvik_test_pch)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/generated/zorvik_test_pch.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// The precompiled header of the test programs is built with this file.\n")
  endif()
  add_library(zorvik_test_pch OBJECT ${source})
  target_include_directories(zorvik_test_pch PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform/include ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(zorvik_test_pch PRIVATE ${ZORVIK_WARNINGS})
  target_compile_definitions(zorvik_test_pch PRIVATE ZORVIK_BUILD_DIR="${CMAKE_BINARY_DIR}" ZORVIK_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZORVIK_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  # The platform library for its definitions (on Windows those that shape
  # <windows.h>, which the test framework includes).
  target_link_libraries(zorvik_test_pch PRIVATE zorvik_platform GTest::gmock GTest::gtest nlohmann_json::nlohmann_json
                        Threads::Threads)
  target_compile_options(zorvik_test_pch PRIVATE ${ZORVIK_TEST_THREAD_FLAGS})
  target_precompile_headers(zorvik_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>)
endfunction()

# zorvik_test(NAME SOURCES a_test.cpp DEPS lib...)
# One GoogleTest executable; every TEST is registered with CTest.
function(zorvik_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    message(STATUS "${name}: no test sources yet")
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  zorvik_test_pch()
  target_precompile_headers(${name} REUSE_FROM zorvik_test_pch)
  # One translation unit per test program: its files share the headers
  # (GoogleTest, the JSON library, the library's own) that dominate their
  # compile time. Helpers of one program's files therefore need distinct names.
  if(ZORVIK_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform/include ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${ZORVIK_WARNINGS})
  target_compile_definitions(${name} PRIVATE ZORVIK_BUILD_DIR="${CMAKE_BINARY_DIR}" ZORVIK_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZORVIK_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  # Threads for every program alike: on Linux some programs' libraries bring
  # -pthread (GTK's flags) and others do not, and the macro it defines must
  # agree with the precompiled header's.
  # The platform library and the JSON library for every program too: the
  # precompiled header is made with their settings (on Windows the definitions
  # that shape <windows.h>, and the JSON library's folder, which only its
  # target names there).
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads
                        zorvik_platform nlohmann_json::nlohmann_json)
  target_compile_options(${name} PRIVATE ${ZORVIK_TEST_THREAD_FLAGS})
  if(CMAKE_CROSSCOMPILING)
    # Under the emulator a process costs far more than a test: each program
    # runs once, all its tests in it (its summary lists any that failed).
    # ZORVIK_WINE_SKIP_<name>: its tests that wine cannot show (a host's
    # symbolic link to a file looks like the file there); ZORVIK_WINE_PENDING:
    # the programs labelled wine-pending, not yet passing under wine.
    set(filter "")
    if(DEFINED ZORVIK_WINE_SKIP_${name})
      list(JOIN ZORVIK_WINE_SKIP_${name} ":" skipped)
      set(filter "--gtest_filter=-${skipped}")
    endif()
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no ${filter})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
    if(name IN_LIST ZORVIK_WINE_PENDING)
      set_tests_properties(${name} PROPERTIES LABELS wine-pending)
    endif()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endif()
endfunction()
