// Text helpers of the Windows implementations: UTF-8 <-> UTF-16 and the
// system's description of an error code.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace zorvik::platform::win {

// Strict conversions: none for malformed input.
std::optional<std::wstring> to_wide(std::string_view utf8);
std::optional<std::string> to_utf8(std::wstring_view wide);

// "<system message> (error <code>)", the message without its trailing line break.
std::string describe_error(DWORD code);

}  // namespace zorvik::platform::win
