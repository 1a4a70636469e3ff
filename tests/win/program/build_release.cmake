# Builds the zip a member gets: the program in the release configuration (no
# test hooks, optimised, assertions off), in a build folder of its own beside
# the test build, linking the libraries the test build compiled (libsodium,
# curl, Brotli and ICU have fixed options of their own), then unpacks it for
# the tests.
#   cmake -DSOURCE_DIR=<repo> -DBINARY_DIR=<release folder> -DTEST_BUILD=<test build folder>
#         -DTOOLCHAIN=<toolchain file> -DJOBS=<n> -DWEBVIEW2_PACKAGE=<sdk folder>
#         -DDEPS_CACHE=<folder> -DDEB_SOURCES=<folder> -DNAME=<zip's folder> -P build_release.cmake
foreach(var SOURCE_DIR BINARY_DIR TEST_BUILD TOOLCHAIN JOBS WEBVIEW2_PACKAGE NAME)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_release.cmake needs -D${var}=...")
  endif()
endforeach()

if(NOT EXISTS ${BINARY_DIR}/build.ninja)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G Ninja
            -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
            -DCMAKE_BUILD_TYPE=Release
            "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
            "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"
            -DZORVIK_PLATFORM_ONLY=OFF
            -DZORVIK_DEPS_PREBUILT=${TEST_BUILD}
            -DZORVIK_DEPS_JOBS=${JOBS}
            -DZORVIK_DEPS_CACHE=${DEPS_CACHE}
            -DZORVIK_DEB_SOURCES=${DEB_SOURCES}
            -DZORVIK_WEBVIEW2_PACKAGE=${WEBVIEW2_PACKAGE}
    RESULT_VARIABLE configured)
  if(NOT configured EQUAL 0)
    file(REMOVE ${BINARY_DIR}/build.ninja)
    message(FATAL_ERROR "configuring the release build failed (${configured})")
  endif()
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target package -j ${JOBS} RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building the release package failed (${built})")
endif()

set(zip ${BINARY_DIR}/${NAME}.zip)
set(unpacked ${BINARY_DIR}/unpacked)
file(REMOVE_RECURSE ${unpacked})
file(MAKE_DIRECTORY ${unpacked})
file(ARCHIVE_EXTRACT INPUT ${zip} DESTINATION ${unpacked})
message(STATUS "${zip} unpacked into ${unpacked}/${NAME}")
