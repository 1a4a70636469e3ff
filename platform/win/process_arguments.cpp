#include "platform/process_arguments.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>

#include "win/utf16_lossy.h"

namespace zorvik::platform {

std::vector<std::string> process_arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* split = CommandLineToArgvW(GetCommandLineW(), &count);
  if (split == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(detail::utf8_from_utf16_lossy(split[i], std::wcslen(split[i])));
  LocalFree(split);
  return args;
}

}  // namespace zorvik::platform
