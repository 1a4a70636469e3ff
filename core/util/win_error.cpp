/*
 * Translates Win32 error codes into std::error_code values that portable code can compare with
 * std::errc. Several Windows codes fold into one errno value, so the original code cannot be
 * recovered from a translated one.
 */
#ifdef _WIN32

#include "core/util/win_error.h"

#include <windows.h>

#include <cerrno>

namespace zorvik {

std::error_code windows_error(unsigned long code) {
  int value = 0;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      value = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      value = EACCES;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      value = EEXIST;
      break;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      value = ENOSPC;
      break;
    case ERROR_DIRECTORY:
      value = ENOTDIR;
      break;
    case ERROR_DIR_NOT_EMPTY:
      value = ENOTEMPTY;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      value = ENOMEM;
      break;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
      value = EINVAL;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      value = ENAMETOOLONG;
      break;
    case ERROR_CANT_RESOLVE_FILENAME:
      value = ELOOP;
      break;
    case ERROR_OPERATION_ABORTED:
      value = ECANCELED;
      break;
    case ERROR_NOT_SAME_DEVICE:
      value = EXDEV;
      break;
    default:
      // Keeps the number and its system message; code that looks for such an error must compare in
      // the system category.
      return {static_cast<int>(code), std::system_category()};
  }
  return {value, std::generic_category()};
}

// Call it directly after the failing function, before clean-up such as CloseHandle can replace the
// thread's last error.
std::error_code last_windows_error() { return windows_error(GetLastError()); }

}  // namespace zorvik

#endif
