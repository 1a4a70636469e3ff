/*
 * Loads settings text, reads or changes one key in a section, and puts the result back on disk.
 * Decoding turns UTF-8 or UTF-16 bytes into UTF-8 and records the encoding, which a caller can
 * pass back when saving so that the file keeps its form. The lookup and edit functions work purely
 * on text in memory and share the same header and key parsing, so both agree on what matches. The
 * remaining functions work out where particular games' settings files lie.
 */
#include "core/games/game_ini.h"

#include "core/steam/steam.h"
#include "core/util/path_text.h"
#include "core/util/read_file.h"
#include "core/util/synced_write.h"
#include "core/util/utf8.h"
#include "platform/folders.h"

namespace zorvik {

namespace fs = std::filesystem;

namespace {

class TextEncodingCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "zorvik.text"; }
  std::string message(int) const override { return "not UTF-8 or UTF-16 text"; }
  // Makes a comparison with std::errc::illegal_byte_sequence true, so callers can test for bad
  // text without knowing this category. The code number is ignored, as the category has a single
  // meaning.
  bool equivalent(int, const std::error_condition& condition) const noexcept override {
    return condition == std::errc::illegal_byte_sequence;
  }
};

fs::path path_from_text(std::string_view text) { return path_from_utf8(text); }

// Folds only A to Z, independent of locale; bytes of non-ASCII characters must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The section name of a header line, or none when the line is no header.
std::optional<std::string_view> header_name(std::string_view line) {
  std::string_view trimmed = trim_unicode_white_space(line);
  // The size test must come first, since front() and back() are undefined on an empty view. "[]"
  // passes and gives an empty name; spaces inside the brackets stay part of the name.
  if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') return std::nullopt;
  return trimmed.substr(1, trimmed.size() - 2);
}

// Both views point into the parsed text and are valid only as long as it lives.
struct KeyLine {
  std::string_view key;
  std::string_view value;
};

std::optional<KeyLine> key_line(std::string_view line) {
  // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c". A line such as ";a=1" has
  // the key ";a", so it does not match "a".
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return KeyLine{trim_unicode_white_space(line.substr(0, eq)), trim_unicode_white_space(line.substr(eq + 1))};
}

std::optional<std::string> decode_utf16(std::string_view bytes, bool big_endian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    auto b0 = static_cast<unsigned char>(bytes[2 * i]);
    auto b1 = static_cast<unsigned char>(bytes[2 * i + 1]);
    // The bytes 41 00 become 0x0041 in little-endian order and 0x4100 in big-endian order.
    units[i] = static_cast<char16_t>(big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0));
  }
  return utf16_to_utf8(units);
}

}  // namespace

std::error_code text_encoding_error() {
  // An error_code keeps a pointer to its category and compares categories by address, so there
  // must be one instance that outlives every code made here.
  static const TextEncodingCategory category;
  return {1, category};
}

std::expected<TextFile, std::error_code> decode_text(std::string_view bytes) {
  auto starts = [&](std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; };
  // The byte order mark decides the encoding and is cut from the text. The bytes FE and FF never
  // occur in valid UTF-8, so the two UTF-16 tests below cannot claim a valid UTF-8 file.
  if (bytes.size() >= 3 && starts("\xEF\xBB\xBF")) {
    std::string_view rest = bytes.substr(3);
    if (!is_valid_utf8(rest)) return std::unexpected(text_encoding_error());
    return TextFile{std::string(rest), TextEncoding::Utf8Bom};
  }
  if (bytes.size() >= 2 && starts("\xFE\xFF")) {
    auto text = decode_utf16(bytes.substr(2), true);
    if (!text) return std::unexpected(text_encoding_error());
    return TextFile{std::move(*text), TextEncoding::Utf16Be};
  }
  if (bytes.size() >= 2 && starts("\xFF\xFE")) {
    auto text = decode_utf16(bytes.substr(2), false);
    if (!text) return std::unexpected(text_encoding_error());
    return TextFile{std::move(*text), TextEncoding::Utf16Le};
  }
  if (!is_valid_utf8(bytes)) return std::unexpected(text_encoding_error());
  return TextFile{std::string(bytes), TextEncoding::Utf8};
}

std::expected<TextFile, std::error_code> read_text_file(const fs::path& path, std::size_t max_bytes,
                                                        LinkRule links) {
  auto bytes = read_file_bytes(path, max_bytes, links);
  if (!bytes) {
    // A missing file reads as a default TextFile, so a first save can start from it. Other
    // failures are passed on, so that an unreadable file is not taken for a missing one.
    if (bytes.error() == std::errc::no_such_file_or_directory) return TextFile{};
    return std::unexpected(bytes.error());
  }
  return decode_text(*bytes);
}

std::string encode_text(std::string_view text, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Utf8:
      return std::string(text);
    case TextEncoding::Utf8Bom:
      return "\xEF\xBB\xBF" + std::string(text);
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be: {
      const bool big = encoding == TextEncoding::Utf16Be;
      // Texts here are UTF-8 by construction; anything ill-formed is written
      // as U+FFFD rather than dropped.
      std::u16string units = utf8_to_utf16(utf8_lossy(text)).value_or(u"");
      std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
      out.reserve(2 + units.size() * 2);
      for (char16_t unit : units) {
        // Splitting by shifts makes the output independent of the machine's byte order: U+0041 is
        // written as 00 41 or 41 00.
        const char hi = static_cast<char>(unit >> 8);
        const char lo = static_cast<char>(unit & 0xFF);
        out += big ? hi : lo;
        out += big ? lo : hi;
      }
      return out;
    }
  }
  return std::string(text);
}

std::optional<std::string> ini_get(std::string_view text, std::string_view section, std::string_view key) {
  bool inside = false;
  std::optional<std::string> found;
  for (auto line : split_lines(text)) {
    if (auto name = header_name(line)) {
      inside = ascii_iequal(*name, section);
      continue;
    }
    if (!inside) continue;
    // The search goes on after a match, so the last occurrence wins, even across repeated sections
    // of the same name. "key=" gives an empty string, which differs from none.
    if (auto kv = key_line(line); kv && ascii_iequal(kv->key, key)) found = std::string(kv->value);
  }
  return found;
}

// Adds the key at the end of the block collected so far in out. It does nothing when the key is
// being removed or is already written, which keeps the key to one line.
void ini_insert_line(std::optional<std::string_view> value, std::string_view key,
                     std::vector<std::string>& out, bool& done) {
  if (!value || done) return;
  // Steps back over trailing blank lines so they stay between the sections. It stops at the
  // section's header at the latest, as that is not blank.
  std::size_t at = out.size();
  while (at > 0 && is_unicode_blank(out[at - 1])) --at;
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), std::string(key) + "=" + std::string(*value));
  done = true;
}

// Every line comes out with one line end (CR LF when the text holds one
// anywhere, else LF), the last line included. The first occurrence of the key
// in the section is rewritten in place, later ones are dropped; a key missing
// from the section's first block is added after that block's last non-blank
// line; a missing section is appended at the end.
std::string ini_set(std::string_view text, std::string_view section, std::string_view key,
                    std::optional<std::string_view> value) {
  const std::string_view eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::vector<std::string> out;
  bool inside = false;
  bool seen = false;
  bool done = false;
  for (auto line : split_lines(text)) {
    if (auto name = header_name(line)) {
      // Must run before the new header is stored and inside changes, or the key would land in the
      // wrong section.
      if (inside) ini_insert_line(value, key, out, done);
      inside = ascii_iequal(*name, section);
      if (inside) seen = true;
      out.emplace_back(line);
      continue;
    }
    if (inside) {
      if (auto kv = key_line(line); kv && ascii_iequal(kv->key, key)) {
        // With no value every matching line is dropped, which removes the key. With the value 3,
        // "k=1" and a later "k=2" become a single "k=3".
        if (value && !done) {
          out.push_back(std::string(key) + "=" + std::string(*value));
          done = true;
        }
        continue;
      }
    }
    out.emplace_back(line);
  }
  // The last section has no following header to trigger the insertion.
  if (inside) ini_insert_line(value, key, out, done);
  // Tests seen rather than done: an existing section has had the key written by now. Removing a
  // key from a missing section adds nothing.
  if (value && !seen) {
    if (!out.empty() && !is_unicode_blank(out.back())) out.emplace_back();
    out.push_back("[" + std::string(section) + "]");
    out.push_back(std::string(key) + "=" + std::string(*value));
  }
  std::string result;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result += eol;
    result += out[i];
  }
  if (!result.empty()) result += eol;
  return result;
}

std::expected<void, std::error_code> replace_text_file(const fs::path& path, std::string_view text,
                                                       TextEncoding encoding) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec);
  }
  // The temporary file lies beside the target so that the rename stays within one folder, and the
  // old file is untouched until the new text has been written.
  const fs::path temp = path_with_suffix(path, ".zorvik.tmp");
  if (auto written = write_file_synced(temp, encode_text(text, encoding)); !written) {
    return std::unexpected(written.error());
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    // A separate error code keeps the rename's failure as the one reported.
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(ec);
  }
  return {};
}

std::optional<fs::path> scum_settings_ini_path(const platform::Folders& folders) {
  auto local = folders.environment("LOCALAPPDATA");
  if (!local) return std::nullopt;
  return path_from_text(*local) / "SCUM/Saved/Config/WindowsNoEditor/GameUserSettings.ini";
}

fs::path isle_settings_ini_for(const fs::path& base, std::string_view config_folder) {
  return base / "TheIsle" / "Saved" / "Config" / path_from_text(config_folder) / "GameUserSettings.ini";
}

std::optional<fs::path> isle_settings_ini_path(const platform::Folders& folders) {
  auto local = folders.environment("LOCALAPPDATA");
  if (!local) return std::nullopt;
  const fs::path config = path_from_text(*local) / "TheIsle/Saved/Config";
  const fs::path client = config / "WindowsClient" / "GameUserSettings.ini";
  const fs::path windows = config / "Windows" / "GameUserSettings.ini";
  for (const auto& candidate : {client, windows}) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  // When neither file exists, the first choice is still returned, giving the caller a path to
  // create.
  return client;
}

}  // namespace zorvik
