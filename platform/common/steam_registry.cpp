/*
 * Decodes registry string data, held as little-endian UTF-16 bytes, into UTF-8. A type that is not
 * a string or an odd byte count gives none, while an unpaired surrogate becomes U+FFFD and the
 * rest of the text survives.
 */
#include "platform/steam_registry.h"

#include "platform/unicode.h"

namespace zorvik::platform {
using unicode::append_utf8;

std::optional<std::string> steam_path_from_registry_data(uint32_t type, std::span<const uint8_t> data) {
  if (type != kRegSz && type != kRegExpandSz && type != kRegMultiSz) return std::nullopt;
  if (data.size() % 2 != 0) return std::nullopt;
  std::u16string units(data.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  if (type == kRegMultiSz) {
    // Trailing NULs are gone by now, so those left separate strings: "a", NUL, "b", NUL, NUL
    // becomes "a", newline, "b".
    for (auto& unit : units) {
      if (unit == u'\0') unit = u'\n';
    }
  }
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

}  // namespace zorvik::platform
