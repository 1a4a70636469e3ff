// Text comparisons of the machine scan's rules.
#pragma once

#include <string>
#include <string_view>

namespace zorvik {

// The Unicode lower-case mapping of UTF-8 text (root locale, full mapping:
// "ĐỒ.EXE" -> "đồ.exe", "STRASSE" -> "strasse", while "ß" stays "ß").
std::string unicode_lower(std::string_view text);

// Same length in bytes and the same bytes once A-Z are folded to a-z; no
// other letter is folded.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The text with A-Z folded to a-z, every other byte unchanged.
std::string ascii_lower(std::string_view text);

// The first `count` Unicode scalar values of UTF-8 text (the whole text when
// it is shorter).
std::string first_scalars(std::string_view text, size_t count);

}  // namespace zorvik
