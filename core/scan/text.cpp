/*
 * Folds and compares text for the rule matchers, with ICU brought in just for text that holds
 * non-ASCII bytes.
 */
#include "core/scan/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/util/utf8.h"

namespace zorvik {

std::string unicode_lower(std::string_view text) {
  // Plain ASCII needs no table.
  bool ascii = true;
  // Read as unsigned, since a signed char would never reach 0x80.
  for (unsigned char c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return ascii_lower(text);
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result the same on every machine; under Turkish rules "I" would
  // become a dotless i.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte UTF-8 characters are all 0x80 or above, so this range cannot touch them.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string first_scalars(std::string_view text, size_t count) { return std::string(leading_chars(text, count)); }

}  // namespace zorvik
