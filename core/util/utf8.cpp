/*
 * Converts between UTF-8 and UTF-16 and trims or cuts text by code points. Decoding, encoding and
 * the white space test are delegated to platform::unicode; the loops here add the policy for
 * ill-formed input. They rely on next_code_point leaving the index in place on failure, so each
 * one must step over the bad byte itself or stop.
 */
#include "core/util/utf8.h"

#include "platform/unicode.h"

#include <cstdint>

namespace zorvik {

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
  return platform::unicode::next_code_point(text, i);
}

void append_utf8(std::string& out, char32_t cp) { platform::unicode::append_utf8(out, cp); }

bool is_valid_utf8(std::string_view text) { return platform::unicode::is_valid_utf8(text); }

std::optional<std::u16string> utf8_to_utf16(std::string_view text) { return platform::unicode::utf8_to_utf16(text); }

namespace {

// Converts UTF-16 to UTF-8; an unpaired surrogate ends the conversion (strict)
// or becomes U+FFFD (lossy).
template <bool kLossy>
std::optional<std::string> convert_utf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra ++i skips the second half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (!kLossy) return std::nullopt;
      cp = 0xFFFD;
    }
    append_utf8(out, cp);
  }
  return out;
}

}  // namespace

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
  return convert_utf16<false>(text);
}

std::string utf16_to_utf8_lossy(std::u16string_view text) {
  // The lossy form has no path that returns nullopt, so the dereference always finds a value.
  return *convert_utf16<true>(text);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = i;
    if (auto cp = next_code_point(bytes, i)) {
      out.append(bytes.substr(start, i - start));
    } else {
      // One replacement character per byte that starts no valid sequence.
      append_utf8(out, 0xFFFD);
      i = start + 1;
    }
  }
  return out;
}

bool is_unicode_white_space(char32_t c) { return platform::unicode::is_white_space(c); }

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    auto cp = next_code_point(text, next);
    // `begin` moves only past white space, so it stays at the start of the character that ended
    // the loop.
    if (!cp || !is_unicode_white_space(*cp)) break;
    begin = next;
  }
  // Walk forward remembering where the last non-space character ends.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    auto cp = next_code_point(text, i);
    if (!cp) {
      ++i;  // ill-formed input: keep the byte as content
      end = i;
      continue;
    }
    // White space inside the text is kept, because a later non-space character moves `end` past
    // it.
    if (!is_unicode_white_space(*cp)) end = i;
  }
  return text.substr(begin, end - begin);
}

bool is_unicode_blank(std::string_view text) {
  return trim_unicode_white_space(text).empty();
}

std::string_view leading_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    // An ill-formed byte counts as one character, which also guarantees progress.
    if (!next_code_point(text, i)) ++i;
  }
  return text.substr(0, i);
}

}  // namespace zorvik
