#include "platform/error_box.h"

#include <windows.h>

#include <string>

#include "win/utf16_lossy.h"

namespace zorvik::platform {

namespace {

// UTF-8 to UTF-16, ill-formed sequences as U+FFFD.
std::wstring wide_lossy(std::string_view text) {
  std::wstring out;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0xFFFD;
    if (auto next = unicode::next_code_point(text, i)) {
      cp = *next;
    } else {
      ++i;
    }
    if (cp >= 0x10000) {
      out.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
  }
  return out;
}

}  // namespace

void show_error_box(std::string_view text) {
  const std::wstring body = wide_lossy(text);
  const std::wstring title = wide_lossy(kErrorBoxTitle);
  // No owner window: none exists, or the one that does is failing. The box
  // comes to the front, as the program's only window.
  MessageBoxW(nullptr, body.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TASKMODAL);
}

}  // namespace zorvik::platform
