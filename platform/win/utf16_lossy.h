// UTF-16 from the system to UTF-8, with every unpaired surrogate replaced by
// U+FFFD.
#pragma once

#include <cstddef>
#include <string>

#include "platform/unicode.h"

namespace zorvik::platform::detail {

using unicode::append_utf8;

template <class Unit>
std::string utf8_from_utf16_lossy(const Unit* units, size_t count) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    char32_t u = static_cast<char16_t>(units[i]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
      char32_t low = static_cast<char16_t>(units[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    append_utf8(out, u);
  }
  return out;
}

}  // namespace zorvik::platform::detail
