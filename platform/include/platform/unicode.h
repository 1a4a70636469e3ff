// Strict UTF-8 and UTF-16 helpers of the platform implementations, also the
// base of the core's text helpers (core/util/utf8.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorvik::platform::unicode {

// Decodes one code point of well-formed UTF-8 at text[i] and advances i;
// none (i unchanged) at the end or when the sequence there is ill-formed.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i);

void append_utf8(std::string& out, char32_t cp);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// UTF-16 to UTF-8; none when a surrogate is unpaired.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// UTF-8 to UTF-16; none when the text is not well-formed UTF-8.
std::optional<std::u16string> utf8_to_utf16(std::string_view text);

// Unicode White_Space.
bool is_white_space(char32_t c);

// `text` (well-formed UTF-8) without white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace zorvik::platform::unicode
