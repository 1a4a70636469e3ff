# Checks the entries of the launcher's zip (cmake -DZIP=<zip> -DNAME=<its folder> -P this file): the
# program and the loader DLL at the top of its one folder, and the licence
# texts, none of them empty.
set(name ${NAME})
# A folder per zip: the test build's and the release's are checked at once.
string(SHA1 zip_id "${ZIP}")
string(SUBSTRING ${zip_id} 0 8 zip_id)
set(work ${CMAKE_CURRENT_BINARY_DIR}/check-${name}-${zip_id})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
file(ARCHIVE_EXTRACT INPUT ${ZIP} DESTINATION ${work})
file(GLOB_RECURSE entries RELATIVE ${work} ${work}/*)
list(SORT entries)
set(expected
  ${name}/WebView2Loader.dll
  ${name}/licences/Brotli-LICENSE.txt
  ${name}/licences/GCC-runtime-libraries-copyright.txt
  ${name}/licences/ICU-LICENSE.txt
  ${name}/licences/OpenSSL-LICENSE.txt
  ${name}/licences/WebView2-LICENSE.txt
  ${name}/licences/WebView2-NOTICE.txt
  ${name}/licences/curl-COPYING.txt
  ${name}/licences/fmt-copyright.txt
  ${name}/licences/libsodium-LICENSE.txt
  ${name}/licences/mingw-w64-runtime-and-winpthreads-copyright.txt
  ${name}/licences/nlohmann-json-copyright.txt
  ${name}/licences/zlib-copyright.txt
  ${name}/zorvik-launcher.exe)
list(SORT expected)
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "The zip holds:\n  ${entries}\nexpected:\n  ${expected}")
endif()
foreach(entry IN LISTS entries)
  file(SIZE ${work}/${entry} size)
  if(size EQUAL 0)
    message(FATAL_ERROR "${entry} is empty")
  endif()
endforeach()
file(READ ${work}/${name}/zorvik-launcher.exe head LIMIT 2 HEX)
if(NOT head STREQUAL "4d5a")  # "MZ"
  message(FATAL_ERROR "zorvik-launcher.exe in the zip is not a Windows program")
endif()
file(STRINGS ${work}/${name}/licences/curl-COPYING.txt curl_line LIMIT_COUNT 1 REGEX "COPYRIGHT AND PERMISSION NOTICE")
if(NOT curl_line)
  message(FATAL_ERROR "curl's licence text is not curl's COPYING")
endif()
file(REMOVE_RECURSE ${work})
message(STATUS "${name}.zip: ${entries}")
