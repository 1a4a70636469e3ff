# The WebView2 SDK for the Windows program: the package Microsoft.Web.WebView2
# as scripts/restore-webview2 restored it (a NuGet package folder outside the
# source tree). Only its native header and its 64-bit loader DLL are used:
# mingw-w64 cannot link the package's MSVC libraries, so the program loads the
# DLL at run time.
#   ZORVIK_WEBVIEW2_INCLUDE_DIR  folder holding WebView2.h (empty: not found)
#   ZORVIK_WEBVIEW2_LOADER_DLL   the x64 WebView2Loader.dll (empty: not found)
set(ZORVIK_WEBVIEW2_VERSION 1.0.4314.35)
if(DEFINED ENV{ZORVIK_NUGET_PACKAGES})
  set(webview2_packages "$ENV{ZORVIK_NUGET_PACKAGES}")
else()
  set(webview2_packages "$ENV{HOME}/.cache/zorvik/nuget")
endif()
set(ZORVIK_WEBVIEW2_PACKAGE "${webview2_packages}/microsoft.web.webview2/${ZORVIK_WEBVIEW2_VERSION}"
  CACHE PATH "Folder of the restored WebView2 SDK package (scripts/restore-webview2)")

set(ZORVIK_WEBVIEW2_INCLUDE_DIR "")
set(ZORVIK_WEBVIEW2_LOADER_DLL "")
if(EXISTS "${ZORVIK_WEBVIEW2_PACKAGE}/build/native/include/WebView2.h"
   AND EXISTS "${ZORVIK_WEBVIEW2_PACKAGE}/build/native/x64/WebView2Loader.dll")
  set(ZORVIK_WEBVIEW2_INCLUDE_DIR "${ZORVIK_WEBVIEW2_PACKAGE}/build/native/include")
  set(ZORVIK_WEBVIEW2_LOADER_DLL "${ZORVIK_WEBVIEW2_PACKAGE}/build/native/x64/WebView2Loader.dll")
  message(STATUS "WebView2 SDK: ${ZORVIK_WEBVIEW2_PACKAGE}")
else()
  message(STATUS "WebView2 SDK not found in ${ZORVIK_WEBVIEW2_PACKAGE} (scripts/restore-webview2): "
                 "the build leaves out zorvik-launcher.exe and its package")
endif()
