// The games' own text files: read and written in the encoding, byte-order
// mark and line ends they were stored with; INI keys read, set and removed
// without disturbing the other lines; files replaced through a temporary file.
#pragma once

#include "core/util/read_file.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zorvik {

namespace platform {
class Folders;
}

enum class TextEncoding { Utf8, Utf8Bom, Utf16Le, Utf16Be };

struct TextFile {
  std::string text;  // UTF-8, without the byte-order mark
  TextEncoding encoding = TextEncoding::Utf8;
  bool operator==(const TextFile&) const = default;
};

// The error of a file whose bytes are not UTF-8 or UTF-16 text; its message
// is "not UTF-8 or UTF-16 text" and it compares equal to
// std::errc::illegal_byte_sequence (the invalid-data kind).
std::error_code text_encoding_error();

// The whole file with its encoding; a missing file is empty Utf8 text. Other
// read failures and encoding faults are errors.
// Only a regular file of at most max_bytes is read (see read_file_bytes).
std::expected<TextFile, std::error_code> read_text_file(const std::filesystem::path& path,
                                                        std::size_t max_bytes = kSmallFileBytes,
                                                        LinkRule links = LinkRule::follow);
// The text's bytes in the encoding, byte-order mark included.
std::string encode_text(std::string_view text, TextEncoding encoding);
// Decodes bytes as read_text_file does.
std::expected<TextFile, std::error_code> decode_text(std::string_view bytes);

// The value of the last occurrence of the key in the section (ASCII case
// ignored for both), trimmed; none when absent.
std::optional<std::string> ini_get(std::string_view text, std::string_view section, std::string_view key);
// Sets (value given) or removes (none) the key in the section; see the
// comments in the source for the line rules.
std::string ini_set(std::string_view text, std::string_view section, std::string_view key,
                    std::optional<std::string_view> value);
// Inserts "key=value" after the last non-blank output line when a value is
// given and it was not written yet; sets done.
void ini_insert_line(std::optional<std::string_view> value, std::string_view key,
                     std::vector<std::string>& out, bool& done);

// Writes the text in the encoding to "<path>.zorvik.tmp" (synced) and renames
// it over the path; the folders above are created first.
std::expected<void, std::error_code> replace_text_file(const std::filesystem::path& path,
                                                       std::string_view text, TextEncoding encoding);

// LOCALAPPDATA/SCUM/Saved/Config/WindowsNoEditor/GameUserSettings.ini; none
// without LOCALAPPDATA.
std::optional<std::filesystem::path> scum_settings_ini_path(const platform::Folders& folders);
// The WindowsClient or Windows settings file of The Isle below LOCALAPPDATA:
// the first that exists, else the WindowsClient one; none without LOCALAPPDATA.
std::optional<std::filesystem::path> isle_settings_ini_path(const platform::Folders& folders);
// base/TheIsle/Saved/Config/<config_folder>/GameUserSettings.ini
std::filesystem::path isle_settings_ini_for(const std::filesystem::path& base,
                                            std::string_view config_folder);

}  // namespace zorvik
