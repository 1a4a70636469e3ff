// Paths from the program's texts and texts from paths. The program's texts
// are UTF-8; a path holds the system's own form (UTF-16 on Windows, bytes on
// Linux), which need not be valid text. Every path built from a text (a
// setting, an environment value, a policy or service field, a page argument)
// goes through path_from_utf8; a path goes back to text only where the text is
// shown or compared, and is otherwise kept and reopened as it is.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvik {

// The path named by a UTF-8 text. On Windows the text is decoded to UTF-16
// (an ill-formed sequence becomes U+FFFD); on Linux its bytes are the path.
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text; none when it holds something that is not text (an
// unpaired surrogate on Windows, bytes that are not UTF-8 on Linux).
std::optional<std::string> path_to_utf8(const std::filesystem::path& path);

// The path as UTF-8 text for showing or comparing: whatever is not text
// becomes U+FFFD. Such a text may name no file: open the path itself.
std::string path_to_utf8_lossy(const std::filesystem::path& path);

}  // namespace zorvik
