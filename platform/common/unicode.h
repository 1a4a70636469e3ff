// Strict UTF-8 and UTF-16 helpers shared by the platform implementations.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvik::platform::unicode {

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
