// UTF-8 and UTF-16 conversions, strict and lossy, and Unicode white space.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorvik {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Strict conversions: none when the input is ill-formed (bad UTF-8, an
// unpaired surrogate).
std::optional<std::u16string> utf8_to_utf16(std::string_view text);
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// Lossy conversions: every ill-formed sequence or unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);
std::string utf8_lossy(std::string_view bytes);

// Unicode White_Space (tab, line feed, space, NEL, no-break space, the
// U+2000 range, line and paragraph separators, ...).
bool is_unicode_white_space(char32_t c);

// The text without Unicode white space at either end (text must be UTF-8).
std::string_view trim_unicode_white_space(std::string_view text);

// True when the text is empty or only Unicode white space.
bool is_unicode_blank(std::string_view text);

// The first `count` Unicode scalar values of well-formed UTF-8 text.
std::string_view leading_chars(std::string_view text, std::size_t count);

// Decodes one code point of well-formed UTF-8 at text[i] and advances i;
// none (i unchanged) when the sequence there is ill-formed.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i);

void append_utf8(std::string& out, char32_t c);

}  // namespace zorvik
