// Version texts as the update check compares them: numbers cut at ".".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace zorvik {

// Cuts the text at every "." (a final "." gives a last, empty part) and reads
// each part as an unsigned 64-bit decimal with one optional leading "+". A part
// that is empty, "+" or "-" alone, holds any other character or overflows
// reads as 0. An empty text gives one 0.
// The version this program is built as; the update check sends it.
inline constexpr std::string_view kRunningVersion = "0.28.0";

std::vector<uint64_t> parse_version_parts(std::string_view text);

// Compares position by position up to the longer list, a missing position
// counting as 0: "1.2" equals "1.2.0", "0.28.10" is above "0.28.9".
int compare_versions(std::string_view a, std::string_view b);

}  // namespace zorvik
