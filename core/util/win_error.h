#pragma once
// Windows only: the error of a failed Win32 call as an error_code the rest of
// the core compares with std::errc. The common codes become their errno
// equivalents (generic category); those without one, the sharing and lock
// violations above all, keep their Windows value in the system category, where
// the mod writes' texts look for them.
#ifdef _WIN32

#include <system_error>

namespace zorvik {

std::error_code windows_error(unsigned long code);

// windows_error(GetLastError()).
std::error_code last_windows_error();

}  // namespace zorvik

#endif
