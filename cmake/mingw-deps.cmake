# The back end's libraries for the Windows cross build. Debian ships mingw
# builds of zlib only, so the others are built here from the source packages
# scripts/setup fetches (`apt-get source --download-only` into
# ZORVIK_DEB_SOURCES): static, into <build>/deps, once. A library whose stamp
# names the same source tarball and build options is not built again.
#
# Built at configure time, with its own build system:
#   OpenSSL's libcrypto (its Configure, SHA-256 and big numbers for the launcher).
# Compiled as part of this build, from their extracted sources:
#   libsodium, curl (Schannel, HTTP and HTTPS only), the Brotli coder, ICU's
#   common library with a data package of the one item it loads (the UTS #46
#   mapping of host names).
# Header-only, from the build machine's packages (only their own folders on the
# include path; all of /usr/include would shadow the mingw headers):
#   nlohmann-json, fmt (header-only mode); GoogleTest from its Debian source
#   folder. cpp-httplib's header from its source package: Debian's -dev
#   package ships a header of declarations for its shared library.
#
# The targets carry the names the Linux build's find modules give, so the
# libraries' own CMake files do not tell the two builds apart.

include_guard(GLOBAL)

# Both folders may also be given in the environment (scripts/setup reads
# ZORVIK_DEB_SOURCES too), which a new build folder then takes.
if(DEFINED ENV{ZORVIK_DEB_SOURCES})
  set(zorvik_default_deb_sources "$ENV{ZORVIK_DEB_SOURCES}")
else()
  set(zorvik_default_deb_sources "$ENV{HOME}/.cache/zorvik/deb-src")
endif()
if(DEFINED ENV{ZORVIK_DEPS_CACHE})
  set(zorvik_default_deps_cache "$ENV{ZORVIK_DEPS_CACHE}")
else()
  set(zorvik_default_deps_cache "$ENV{HOME}/.cache/zorvik/mingw-deps")
endif()
set(ZORVIK_DEB_SOURCES "${zorvik_default_deb_sources}" CACHE PATH
  "Folder of Debian source packages (orig tarballs) the Windows dependencies are built from")
set(ZORVIK_DEPS_JOBS 3 CACHE STRING "Parallel jobs for building the Windows dependencies")
# A built library is also kept here, under a name made of its tarball and
# options, so that another build folder (a fresh clone) takes it as it is.
# Empty: each build folder builds its own.
set(ZORVIK_DEPS_CACHE "${zorvik_default_deps_cache}" CACHE PATH
  "Folder keeping the built Windows dependencies for other build folders (empty: none)")
# Another build folder of these sources whose compiled libsodium, curl, Brotli
# and ICU this one links instead of compiling them again (they are compiled
# with fixed options of their own, whatever the build type): the release
# package built beside a test build.
set(ZORVIK_DEPS_PREBUILT "" CACHE PATH
  "Build folder whose compiled Windows libraries (libsodium, curl, Brotli, ICU) this one links (empty: compile them)")
set(zorvik_deps ${CMAKE_BINARY_DIR}/deps)
file(MAKE_DIRECTORY ${zorvik_deps}/src ${zorvik_deps}/build)

set(zorvik_mingw_cc ${CMAKE_C_COMPILER})
set(zorvik_mingw_cxx ${CMAKE_CXX_COMPILER})

# Finds PKG's orig tarball and unpacks it once into deps/src/PKG; sets
# <PKG>_SOURCE_DIR (the folder holding its top-level files) and <PKG>_TARBALL.
function(zorvik_dep_unpack pkg)
  file(GLOB tarballs ${ZORVIK_DEB_SOURCES}/${pkg}_*.orig.tar.*)
  list(FILTER tarballs EXCLUDE REGEX "\\.asc$")
  if(NOT tarballs)
    message(FATAL_ERROR "No source of ${pkg} in ${ZORVIK_DEB_SOURCES}: run scripts/setup "
                        "(it fetches the Debian source packages the Windows build needs)")
  endif()
  list(SORT tarballs COMPARE NATURAL ORDER DESCENDING)
  list(GET tarballs 0 tarball)
  get_filename_component(tarball_name ${tarball} NAME)
  set(dest ${zorvik_deps}/src/${pkg})
  set(stamp ${dest}.unpacked)
  set(previous "")
  if(EXISTS ${stamp})
    file(READ ${stamp} previous)
  endif()
  if(NOT previous STREQUAL tarball_name)
    message(STATUS "Unpacking ${tarball_name}")
    file(REMOVE_RECURSE ${dest})
    file(MAKE_DIRECTORY ${dest})
    file(ARCHIVE_EXTRACT INPUT ${tarball} DESTINATION ${dest})
    file(WRITE ${stamp} ${tarball_name})
  endif()
  # The tarballs hold one top folder.
  file(GLOB top LIST_DIRECTORIES true ${dest}/*)
  list(LENGTH top count)
  if(count EQUAL 1 AND IS_DIRECTORY ${top})
    set(${pkg}_SOURCE_DIR ${top} PARENT_SCOPE)
  else()
    set(${pkg}_SOURCE_DIR ${dest} PARENT_SCOPE)
  endif()
  set(${pkg}_TARBALL ${tarball_name} PARENT_SCOPE)
endfunction()

# Runs one step of a dependency's build, its output into a log; stops the
# configuration with the log's end when the step fails.
function(zorvik_dep_step name log)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_FILE ${log}.out ERROR_FILE ${log}.err)
  if(NOT rc EQUAL 0)
    file(READ ${log}.err err)
    string(LENGTH "${err}" len)
    if(len GREATER 4000)
      math(EXPR from "${len} - 4000")
      string(SUBSTRING "${err}" ${from} 4000 err)
    endif()
    message(FATAL_ERROR "Building ${name} for Windows failed (${rc}); logs: ${log}.out, ${log}.err\n${err}")
  endif()
endfunction()

# Whether deps/NAME holds the build KEY names (the tarball and the options):
# from this build folder's stamp, or copied from the shared cache.
# add_library(NAME STATIC SOURCES...), or with ZORVIK_DEPS_PREBUILT an empty
# library of that name that brings the other folder's archive: the target's
# settings stay the same either way.
function(zorvik_dep_library name)
  if(NOT ZORVIK_DEPS_PREBUILT)
    add_library(${name} STATIC ${ARGN})
    return()
  endif()
  set(archive ${ZORVIK_DEPS_PREBUILT}/lib${name}.a)
  if(NOT EXISTS ${archive})
    message(FATAL_ERROR "ZORVIK_DEPS_PREBUILT: ${archive} does not exist (build that folder first)")
  endif()
  set(stub ${CMAKE_BINARY_DIR}/deps/prebuilt-${name}.c)
  file(WRITE ${stub} "/* ${name} comes from ${archive} */\n")
  add_library(${name} STATIC ${stub})
  target_link_libraries(${name} INTERFACE ${archive})
endfunction()

function(zorvik_dep_current name key out)
  set(stamp ${zorvik_deps}/${name}.built)
  set(${out} FALSE PARENT_SCOPE)
  if(EXISTS ${stamp})
    file(READ ${stamp} previous)
    if(previous STREQUAL key)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endif()
  if(ZORVIK_DEPS_CACHE)
    string(SHA256 id "${key}")
    string(SUBSTRING ${id} 0 16 id)
    set(kept ${ZORVIK_DEPS_CACHE}/${name}-${id})
    if(EXISTS ${kept}/.complete)
      file(REMOVE_RECURSE ${zorvik_deps}/${name})
      file(COPY ${kept}/ DESTINATION ${zorvik_deps}/${name})
      file(WRITE ${stamp} "${key}")
      message(STATUS "Took ${name} for Windows from ${kept}")
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

function(zorvik_dep_done name key started)
  file(WRITE ${zorvik_deps}/${name}.built "${key}")
  string(TIMESTAMP ended "%s")
  math(EXPR took "${ended} - ${started}")
  message(STATUS "Built ${name} for Windows in ${took} s")
  if(ZORVIK_DEPS_CACHE)
    string(SHA256 id "${key}")
    string(SUBSTRING ${id} 0 16 id)
    set(kept ${ZORVIK_DEPS_CACHE}/${name}-${id})
    # Copied under a temporary name first: a cache entry is whole or absent.
    file(REMOVE_RECURSE ${kept}.part ${kept})
    file(COPY ${zorvik_deps}/${name}/ DESTINATION ${kept}.part)
    file(TOUCH ${kept}.part/.complete)
    file(RENAME ${kept}.part ${kept})
  endif()
endfunction()

# --- libsodium ---------------------------------------------------------------
# Compiled as part of this build, with the definitions its configure script
# finds for mingw-w64 on x86-64 (without it: its checks are most of the
# dependencies' build time). The SIMD variants, which its own build compiles
# with per-file instruction-set flags, are left out (their files compile to
# nothing without the HAVE_*INTRIN_H definitions); signature checks and
# Base64 use the portable code either way.
zorvik_dep_unpack(libsodium)
set(sodium_src ${libsodium_SOURCE_DIR}/src/libsodium)
file(STRINGS ${libsodium_SOURCE_DIR}/configure.ac sodium_ac REGEX "^(AC_INIT|SODIUM_LIBRARY_VERSION_(MAJOR|MINOR)=)")
string(REGEX MATCH "AC_INIT\\(\\[libsodium\\],\\[([0-9.]+)\\]" _ "${sodium_ac}")
set(VERSION ${CMAKE_MATCH_1})
string(REGEX MATCH "SODIUM_LIBRARY_VERSION_MAJOR=([0-9]+)" _ "${sodium_ac}")
set(SODIUM_LIBRARY_VERSION_MAJOR ${CMAKE_MATCH_1})
string(REGEX MATCH "SODIUM_LIBRARY_VERSION_MINOR=([0-9]+)" _ "${sodium_ac}")
set(SODIUM_LIBRARY_VERSION_MINOR ${CMAKE_MATCH_1})
if(NOT VERSION OR NOT SODIUM_LIBRARY_VERSION_MAJOR OR NOT SODIUM_LIBRARY_VERSION_MINOR)
  message(FATAL_ERROR "No version found in ${libsodium_SOURCE_DIR}/configure.ac")
endif()
set(SODIUM_LIBRARY_MINIMAL_DEF "")
# Into the unpacked sources (this build folder's copy), beside the headers
# that version.h includes.
configure_file(${sodium_src}/include/sodium/version.h.in ${sodium_src}/include/sodium/version.h @ONLY)
file(GLOB_RECURSE sodium_sources ${sodium_src}/*.c)
zorvik_dep_library(zorvik_mingw_sodium ${sodium_sources})
target_include_directories(zorvik_mingw_sodium SYSTEM PUBLIC ${sodium_src}/include PRIVATE ${sodium_src}/include/sodium)
target_compile_definitions(zorvik_mingw_sodium PUBLIC SODIUM_STATIC PRIVATE CONFIGURED=1 NATIVE_LITTLE_ENDIAN=1
  HAVE_TI_MODE=1 HAVE_INLINE_ASM=1 HAVE_CPUID=1 CPU_UNALIGNED_ACCESS=1 HAVE_ATOMIC_OPS=1 HAVE_ALLOCA=1
  HAVE_C_VARARRAYS=1 TLS=_Thread_local HAVE_STDINT_H=1 HAVE_INTTYPES_H=1 HAVE_WCHAR_H=1)
target_compile_options(zorvik_mingw_sodium PRIVATE -O2 -fno-strict-aliasing -fno-strict-overflow -w)
target_link_libraries(zorvik_mingw_sodium PUBLIC advapi32)
add_library(PkgConfig::SODIUM ALIAS zorvik_mingw_sodium)

# --- OpenSSL's libcrypto -----------------------------------------------------
# SHA-256 (with the CPU's SHA extensions: the assembler is kept) and big
# numbers. No TLS (curl uses Schannel), no engines, no loadable modules.
zorvik_dep_unpack(openssl)
set(openssl_options mingw64 no-shared no-module no-dso no-engine no-tests no-legacy no-deprecated
    no-ssl no-tls no-dtls no-comp no-ui-console no-autoload-config no-async no-ocsp no-ct no-cms no-ts
    no-srp no-psk no-rfc3779 no-seed no-idea no-mdc2 no-rc2 no-rc4 no-rc5 no-whirlpool no-camellia no-aria
    no-sm2 no-sm3 no-sm4 no-bf no-cast no-des no-md4 no-rmd160 no-siphash no-scrypt no-blake2 no-ocb
    no-siv no-gost no-dsa no-dh no-ec no-chacha no-poly1305 no-cmac no-multiblock)
set(openssl_key "${openssl_TARBALL};${openssl_options};${zorvik_mingw_cc}")
set(openssl_prefix ${zorvik_deps}/openssl)
zorvik_dep_current(openssl "${openssl_key}" openssl_ok)
if(NOT openssl_ok)
  string(TIMESTAMP started "%s")
  message(STATUS "Building OpenSSL's libcrypto for Windows")
  set(b ${zorvik_deps}/build/openssl)
  # A build stopped half-way goes on where it was (its objects are kept when
  # the configuration is the same).
  set(configured "")
  if(EXISTS ${b}/zorvik-configured)
    file(READ ${b}/zorvik-configured configured)
  endif()
  if(NOT configured STREQUAL openssl_key OR NOT EXISTS ${b}/Makefile)
    file(REMOVE_RECURSE ${b})
    file(MAKE_DIRECTORY ${b})
    find_program(ZORVIK_PERL perl REQUIRED)
    zorvik_dep_step(openssl ${b}/configure
      ${CMAKE_COMMAND} -E chdir ${b} env CC=${zorvik_mingw_cc} AR=x86_64-w64-mingw32-ar RANLIB=x86_64-w64-mingw32-ranlib
      RC=x86_64-w64-mingw32-windres ${ZORVIK_PERL} ${openssl_SOURCE_DIR}/Configure ${openssl_options})
    file(WRITE ${b}/zorvik-configured "${openssl_key}")
  endif()
  # The generated headers first, in a make of their own: with both goals in
  # one parallel make, objects were compiled while configuration.h was still
  # being written ("OPENSSL_API_COMPAT expresses an impossible API
  # compatibility level").
  zorvik_dep_step(openssl ${b}/generate make -C ${b} -j${ZORVIK_DEPS_JOBS} build_generated)
  zorvik_dep_step(openssl ${b}/make make -C ${b} -j${ZORVIK_DEPS_JOBS} libcrypto.a)
  file(REMOVE_RECURSE ${openssl_prefix})
  file(COPY ${b}/libcrypto.a DESTINATION ${openssl_prefix}/lib)
  file(COPY ${openssl_SOURCE_DIR}/include/openssl DESTINATION ${openssl_prefix}/include)
  file(COPY ${b}/include/openssl DESTINATION ${openssl_prefix}/include)
  zorvik_dep_done(openssl "${openssl_key}" ${started})
endif()
add_library(zorvik_mingw_crypto STATIC IMPORTED GLOBAL)
set_target_properties(zorvik_mingw_crypto PROPERTIES
  IMPORTED_LOCATION ${openssl_prefix}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${openssl_prefix}/include
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;advapi32;user32")
add_library(OpenSSL::Crypto ALIAS zorvik_mingw_crypto)

# --- curl with Schannel ------------------------------------------------------
# Compiled as part of this build from its sources with its own Windows
# configuration (lib/config-win32.h, which its mingw makefile uses too) and the
# definitions below: HTTP and HTTPS only, TLS through Schannel, threaded name
# resolution.
zorvik_dep_unpack(curl)
file(GLOB curl_sources ${curl_SOURCE_DIR}/lib/*.c ${curl_SOURCE_DIR}/lib/vauth/*.c ${curl_SOURCE_DIR}/lib/vtls/*.c
  ${curl_SOURCE_DIR}/lib/vquic/*.c ${curl_SOURCE_DIR}/lib/vssh/*.c)
zorvik_dep_library(zorvik_mingw_curl ${curl_sources})
target_include_directories(zorvik_mingw_curl SYSTEM PUBLIC ${curl_SOURCE_DIR}/include PRIVATE ${curl_SOURCE_DIR}/lib)
target_compile_definitions(zorvik_mingw_curl PUBLIC CURL_STATICLIB PRIVATE BUILDING_LIBCURL NDEBUG
  USE_SCHANNEL USE_WINDOWS_SSPI ENABLE_IPV6 HTTP_ONLY
  CURL_DISABLE_ALTSVC CURL_DISABLE_COOKIES CURL_DISABLE_HSTS CURL_DISABLE_NETRC CURL_DISABLE_DICT
  CURL_DISABLE_FILE CURL_DISABLE_FTP CURL_DISABLE_GOPHER CURL_DISABLE_IMAP CURL_DISABLE_LDAP
  CURL_DISABLE_LDAPS CURL_DISABLE_MQTT CURL_DISABLE_POP3 CURL_DISABLE_RTSP CURL_DISABLE_SMB
  CURL_DISABLE_SMTP CURL_DISABLE_TELNET CURL_DISABLE_TFTP)
target_compile_options(zorvik_mingw_curl PRIVATE -O2 -w)
target_link_libraries(zorvik_mingw_curl PUBLIC ws2_32 crypt32 secur32 bcrypt advapi32)
add_library(CURL::libcurl ALIAS zorvik_mingw_curl)

# --- Brotli ------------------------------------------------------------------
zorvik_dep_unpack(brotli)
file(GLOB brotli_sources ${brotli_SOURCE_DIR}/c/common/*.c ${brotli_SOURCE_DIR}/c/dec/*.c ${brotli_SOURCE_DIR}/c/enc/*.c)
zorvik_dep_library(zorvik_mingw_brotli ${brotli_sources})
target_include_directories(zorvik_mingw_brotli SYSTEM PUBLIC ${brotli_SOURCE_DIR}/c/include)
target_compile_options(zorvik_mingw_brotli PRIVATE -O2 -w)
add_library(PkgConfig::BROTLI ALIAS zorvik_mingw_brotli)

# --- ICU's common library ----------------------------------------------------
# Its character properties and case mapping are compiled in; the one item it
# loads from data here, the UTS #46 mapping (uts46.nrm), is taken from the
# source's prebuilt data package into a package of its own, compiled in as
# ICU's common data.
zorvik_dep_unpack(icu)
set(icu_src ${icu_SOURCE_DIR}/source)
find_program(ZORVIK_ICUPKG icupkg REQUIRED)
find_program(ZORVIK_GENCCODE genccode REQUIRED)
file(GLOB icu_dat ${icu_src}/data/in/icudt*l.dat)
get_filename_component(icu_dat_name ${icu_dat} NAME_WE)      # icudt72l
string(REGEX REPLACE "l$" "" icu_entry ${icu_dat_name})       # icudt72
set(icu_data_items uts46.nrm)
set(icu_data_dir ${zorvik_deps}/icu-data)
set(icu_data_c ${icu_data_dir}/${icu_dat_name}_dat.c)
set(icu_data_key "${icu_TARBALL};${icu_data_items};entry")
zorvik_dep_current(icu-data "${icu_data_key}" icu_data_ok)
if(NOT icu_data_ok OR NOT EXISTS ${icu_data_c})
  string(TIMESTAMP started "%s")
  file(REMOVE_RECURSE ${icu_data_dir})
  file(MAKE_DIRECTORY ${icu_data_dir}/items)
  string(REPLACE ";" "\n" items_text "${icu_data_items}")
  file(WRITE ${icu_data_dir}/items.txt "${items_text}\n")
  zorvik_dep_step(icu-data ${icu_data_dir}/extract
    ${ZORVIK_ICUPKG} -d ${icu_data_dir}/items -x ${icu_data_dir}/items.txt ${icu_dat})
  zorvik_dep_step(icu-data ${icu_data_dir}/package
    ${ZORVIK_ICUPKG} -s ${icu_data_dir}/items -a ${icu_data_dir}/items.txt new ${icu_data_dir}/${icu_dat_name}.dat)
  zorvik_dep_step(icu-data ${icu_data_dir}/genccode
    ${ZORVIK_GENCCODE} -e ${icu_entry} -d ${icu_data_dir} ${icu_data_dir}/${icu_dat_name}.dat)
  # The library looks for its common data under the entry-point name
  # (icudt72_dat), which the generated array is given here.
  file(READ ${icu_data_c} data_text)
  string(REPLACE "${icu_dat_name}_dat" "${icu_entry}_dat" data_text "${data_text}")
  file(WRITE ${icu_data_c} "${data_text}")
  zorvik_dep_done(icu-data "${icu_data_key}" ${started})
endif()
# Compiled as C, where ICU's headers need the char16_t of <uchar.h>.
set_source_files_properties(${icu_data_c} PROPERTIES COMPILE_OPTIONS "-include;uchar.h")
file(GLOB icu_common_sources ${icu_src}/common/*.cpp)
zorvik_dep_library(zorvik_mingw_icu ${icu_common_sources} ${icu_data_c})
target_include_directories(zorvik_mingw_icu SYSTEM PUBLIC ${icu_src}/common PRIVATE ${icu_src}/common)
target_compile_definitions(zorvik_mingw_icu PUBLIC U_STATIC_IMPLEMENTATION PRIVATE U_COMMON_IMPLEMENTATION
  U_ATTRIBUTE_DEPRECATED= U_CHARSET_IS_UTF8=1 U_HAVE_ATOMIC=1)
target_compile_options(zorvik_mingw_icu PRIVATE -O1 -w)
# ICU asks for the GNU dialect (its platform code uses POSIX and mingw extensions).
set_target_properties(zorvik_mingw_icu PROPERTIES CXX_STANDARD 17 CXX_EXTENSIONS ON)
target_link_libraries(zorvik_mingw_icu PUBLIC advapi32)
add_library(ICU::uc ALIAS zorvik_mingw_icu)
add_library(ICU::i18n ALIAS zorvik_mingw_icu)

# --- zlib from Debian's mingw package ----------------------------------------
# Its static library: the test programs then run under wine with no DLL beside them.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

# --- header-only libraries ---------------------------------------------------
set(header_root ${zorvik_deps}/headers)
file(MAKE_DIRECTORY ${header_root})
zorvik_dep_unpack(cpp-httplib)
configure_file(${cpp-httplib_SOURCE_DIR}/httplib.h ${header_root}/httplib.h COPYONLY)
foreach(entry nlohmann fmt)
  if(NOT EXISTS ${header_root}/${entry})
    if(NOT EXISTS /usr/include/${entry})
      message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/setup")
    endif()
    file(CREATE_LINK /usr/include/${entry} ${header_root}/${entry} SYMBOLIC)
  endif()
endforeach()
add_library(zorvik_mingw_json INTERFACE)
target_include_directories(zorvik_mingw_json SYSTEM INTERFACE ${header_root})
add_library(nlohmann_json::nlohmann_json ALIAS zorvik_mingw_json)
add_library(zorvik_mingw_fmt INTERFACE)
target_include_directories(zorvik_mingw_fmt SYSTEM INTERFACE ${header_root})
target_compile_definitions(zorvik_mingw_fmt INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS zorvik_mingw_fmt)
add_library(zorvik_mingw_httplib INTERFACE)
target_include_directories(zorvik_mingw_httplib SYSTEM INTERFACE ${header_root})
target_link_libraries(zorvik_mingw_httplib INTERFACE ws2_32)
add_library(PkgConfig::HTTPLIB ALIAS zorvik_mingw_httplib)

# --- GoogleTest --------------------------------------------------------------
set(ZORVIK_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for the cross build")
if(NOT EXISTS ${ZORVIK_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${ZORVIK_GTEST_SOURCE} (Debian package googletest)")
endif()
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(BUILD_SHARED_LIBS OFF)
add_subdirectory(${ZORVIK_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()
