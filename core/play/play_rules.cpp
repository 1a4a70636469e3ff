/*
 * Holds the rules around starting the game: the Steam link to open, whether Steam runs with rights
 * that fit the launcher's, and the switch of fullscreen settings from 0 to 1. The rights check
 * runs a PowerShell script, picks its JSON line, parses it with a builder that marks repeated
 * keys, and weighs one row per Steam process. Most steps work on plain text or JSON, with thin
 * functions on top that run the script or touch the settings files.
 */
#include "core/play/play_rules.h"

#include <array>
#include <charconv>
#include <deque>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/games/game_ini.h"
#include "core/powershell/powershell.h"
#include "core/util/json_record.h"
#include "core/util/utf8.h"

namespace zorvik {

namespace {

// Colons and brackets are left out, so IPv6 hosts are refused, as is everything that would need
// escaping in the launch link.
bool is_host_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// An unsigned 16-bit number as a decimal text: one optional '+', then digits.
std::optional<uint16_t> parse_port(std::string_view text) {
  // Only one sign is removed; in "++80" the second one fails the digit test below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  uint16_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The conversion reports 65536 and above as out of range, while leading zeros are accepted:
  // "0080" gives 80.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trim_ascii_space(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Lines cut at line feeds; a carriage return right before one is dropped and a
// final line feed starts no further line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b"; an empty
  // line in the middle is kept.
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      // A last line without a line feed is taken as it stands, including a carriage return at its
      // end.
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

// A DOM of the token script's line that keeps what nlohmann's parser loses: a
// key met twice in one object holds a discarded value (a parse never makes
// one), so the record reading that key can refuse it while keys it skips may
// repeat. Numbers too large for 64 bits arrive as floating point, which no
// integer field accepts.
class ScriptLineBuilder {
 public:
  using json = nlohmann::json;

  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
  bool string(json::string_t& v) { return put(json(std::move(v))); }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) {
    // The container is stored first and then opened through `last_`, so the values that follow go
    // into the stored copy and not into a temporary.
    if (!put(json::object())) return false;
    stack_.push_back(last_);
    return true;
  }
  bool key(json::string_t& k) {
    json& object = *stack_.back();
    // The first value is overwritten by the marker, so neither of the two can be read by mistake:
    // {"self":1,"self":2} leaves "self" discarded.
    if (auto it = object.find(k); it != object.end()) {
      *it = json(json::value_t::discarded);
      to_sink_ = true;  // the repeated value goes nowhere
    }
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (!put(json::array())) return false;
    stack_.push_back(last_);
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  // Returning false ends the parse, and `sax_parse` then reports failure.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  json root;

 private:
  // Bounds the nesting that a line can build up.
  static constexpr std::size_t kMaxDepth = 64;

  // Stores one value in the place the parser has reached: the root, the sink for a repeated key,
  // the end of an array, or the pending key of an object. `last_` is left pointing at the stored
  // value.
  bool put(json value) {
    if (stack_.empty()) {
      root = std::move(value);
      last_ = &root;
      return true;
    }
    if (stack_.size() > kMaxDepth) return false;
    json& parent = *stack_.back();
    // The flag covers one value only. If that value is a container, its contents follow into the
    // sink through the stack, and the next key is stored normally again.
    if (to_sink_) {
      to_sink_ = false;
      sink_.push_back(std::move(value));
      last_ = &sink_.back();
    } else if (parent.is_array()) {
      parent.push_back(std::move(value));
      last_ = &parent.back();
    } else {
      last_ = &(parent[key_] = std::move(value));
    }
    return true;
  }

  // The open containers, innermost last. The pointers stay valid because only the innermost
  // container grows, and its earlier children are closed by then.
  std::vector<json*> stack_;
  // Repeated values, kept until the end so that their contents have a home;
  // a deque keeps the addresses of the held values.
  std::deque<json> sink_;
  // The value stored last; meaningful to the start handlers right after a successful `put`.
  json* last_ = nullptr;
  // Set by `key` and used by the next `put` into an object.
  std::string key_;
  bool to_sink_ = false;
};

// One line read whole as JSON; white space may stand around the value.
std::optional<nlohmann::json> parse_script_line(std::string_view line) {
  // The parser would stop at a NUL byte and take what came before for the line.
  if (rec::find_nul_byte(line)) return std::nullopt;
  ScriptLineBuilder builder;
  // The final argument makes the parser demand the end of input after the value, so trailing text
  // fails the line.
  if (!nlohmann::json::sax_parse(line.begin(), line.end(), &builder, nlohmann::json::input_format_t::json, true))
    return std::nullopt;
  return std::move(builder.root);
}

// A signed 64-bit integer or null (absent); anything else is an error.
std::expected<std::optional<int64_t>, std::string> read_level(const nlohmann::json& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_number_unsigned()) {
    // The library keeps non-negative numbers as unsigned, so values above the signed maximum must
    // be refused before the cast.
    if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::unexpected("invalid value");
    return static_cast<int64_t>(v.get<uint64_t>());
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::unexpected("invalid type");
}

// Null means the script could not compare the users, which is kept apart from false.
std::expected<std::optional<bool>, std::string> read_same(const nlohmann::json& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_boolean()) return v.get<bool>();
  return std::unexpected("invalid type");
}

}  // namespace

// Reads a row either as an object, where a missing key counts as null and other keys are ignored,
// or as an array of exactly two values, level then same.
std::expected<Row, std::string> read_row(const nlohmann::json& value) {
  // Both pointers start at this null, so a key that is not found reads as an absent value.
  const nlohmann::json null;
  const nlohmann::json* level = &null;
  const nlohmann::json* same = &null;
  if (value.is_object()) {
    for (auto [key, field] : {std::pair{"level", &level}, std::pair{"same", &same}}) {
      auto it = value.find(key);
      if (it == value.end()) continue;
      // The marker left by the line builder for a repeated key; without this test it would be
      // reported only as an invalid type.
      if (it->is_discarded()) return std::unexpected(std::string("duplicate field `") + key + "`");
      *field = &*it;
    }
  } else if (value.is_array()) {
    if (value.size() != 2) return std::unexpected("invalid length " + std::to_string(value.size()));
    level = &value[0];
    same = &value[1];
  } else {
    return std::unexpected(std::string("invalid type"));
  }
  auto read_level_value = read_level(*level);
  if (!read_level_value) return std::unexpected(read_level_value.error());
  auto read_same_value = read_same(*same);
  if (!read_same_value) return std::unexpected(read_same_value.error());
  return Row{.level = *read_level_value, .same = *read_same_value};
}

std::expected<Row, std::string> read_row_text(std::string_view text) {
  auto value = parse_script_line(text);
  if (!value) return std::unexpected(std::string("malformed JSON"));
  return read_row(*value);
}

// Rows that do not read are skipped, so one bad row does not hide the others.
std::vector<Row> read_elevation_row(const nlohmann::json& rows) {
  std::vector<Row> out;
  for (const auto& element : rows)
    if (auto row = read_row(element)) out.push_back(*row);
  return out;
}

namespace {

}  // namespace

bool is_valid_server_address(std::string_view address) {
  // Cutting at the last colon leaves any earlier one in the host, where it is refused: "a:b:80"
  // fails, "play.example:7777" passes.
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  // 253 characters is the longest a DNS name can be in text form.
  if (host.empty() || host.size() > 253) return false;
  for (char c : host)
    if (!is_host_char(c)) return false;
  auto value = parse_port(port);
  // Port 0 parses as a number but cannot be connected to.
  return value && *value != 0;
}

std::string launch_url(uint32_t app_id, const std::optional<std::string>& address) {
  if (address && is_valid_server_address(*address))
    return "steam://run/" + std::to_string(app_id) + "//+connect%20" + *address;
  return "steam://rungameid/" + std::to_string(app_id);
}

// Prints one compact line such as {"self":8192,"steam":[{"level":8192,"same":true}]}, with at most
// eight Steam processes. A level is the last sub-authority of the SID read from the process token,
// and `same` compares the user SIDs. What cannot be read is printed as null, so that it is not
// mistaken for a mismatch. The key names must match those read by `parse_elevation_rows` and
// `read_row`.
std::string_view steam_token_script() {
  static constexpr std::string_view kScript = R"PS($ErrorActionPreference = 'SilentlyContinue'
Add-Type -Namespace Zorvik -Name Tok -MemberDefinition @'
[DllImport("kernel32.dll")] public static extern IntPtr OpenProcess(uint access, bool inherit, uint pid);
[DllImport("kernel32.dll")] public static extern IntPtr GetCurrentProcess();
[DllImport("kernel32.dll")] public static extern bool CloseHandle(IntPtr h);
[DllImport("advapi32.dll", SetLastError=true)] public static extern bool OpenProcessToken(IntPtr p, uint access, out IntPtr token);
[DllImport("advapi32.dll", SetLastError=true)] public static extern bool GetTokenInformation(IntPtr token, int cls, IntPtr info, int len, out int ret);
[DllImport("advapi32.dll")] public static extern IntPtr GetSidSubAuthority(IntPtr sid, uint index);
[DllImport("advapi32.dll")] public static extern IntPtr GetSidSubAuthorityCount(IntPtr sid);
static IntPtr Info(uint pid, int cls, out IntPtr buf) {
  buf = IntPtr.Zero;
  IntPtr p = pid == 0 ? GetCurrentProcess() : OpenProcess(0x1000, false, pid);
  if (p == IntPtr.Zero) return IntPtr.Zero;
  IntPtr t = IntPtr.Zero;
  try {
    if (!OpenProcessToken(p, 8, out t)) return IntPtr.Zero;
    buf = System.Runtime.InteropServices.Marshal.AllocHGlobal(256);
    int ret;
    if (!GetTokenInformation(t, cls, buf, 256, out ret)) return IntPtr.Zero;
    return System.Runtime.InteropServices.Marshal.ReadIntPtr(buf);
  } finally {
    if (t != IntPtr.Zero) CloseHandle(t);
    if (pid != 0) CloseHandle(p);
  }
}
public static int Level(uint pid) {
  IntPtr buf;
  IntPtr sid = Info(pid, 25, out buf);
  try {
    if (sid == IntPtr.Zero) return -1;
    int n = System.Runtime.InteropServices.Marshal.ReadByte(GetSidSubAuthorityCount(sid));
    if (n < 1) return -1;
    return System.Runtime.InteropServices.Marshal.ReadInt32(GetSidSubAuthority(sid, (uint)(n - 1)));
  } finally { if (buf != IntPtr.Zero) System.Runtime.InteropServices.Marshal.FreeHGlobal(buf); }
}
public static string User(uint pid) {
  IntPtr buf = IntPtr.Zero;
  try {
    IntPtr sid = Info(pid, 1, out buf);
    if (sid == IntPtr.Zero) return null;
    return new System.Security.Principal.SecurityIdentifier(sid).Value;
  } catch { return null; }
  finally { if (buf != IntPtr.Zero) System.Runtime.InteropServices.Marshal.FreeHGlobal(buf); }
}
'@
$me = [Zorvik.Tok]::User(0)
$rows = @(Get-Process -Name 'steam' | Select-Object -First 8 | ForEach-Object {
  $l = [Zorvik.Tok]::Level([uint32]$_.Id)
  $u = [Zorvik.Tok]::User([uint32]$_.Id)
  [ordered]@{ level = $(if ($l -ge 0) { $l } else { $null }); same = $(if ($u -ne $null -and $me -ne $null) { $u -eq $me } else { $null }) }
})
$self = [Zorvik.Tok]::Level(0)
[ordered]@{ self = $(if ($self -ge 0) { $self } else { $null }); steam = @($rows) } | ConvertTo-Json -Compress -Depth 3
)PS";
  return kScript;
}

SteamRights parse_elevation_rows(std::string_view output) {
  const SteamRights undetermined{.undetermined = true};
  std::optional<std::string_view> line;
  for (std::string_view l : split_lines(output)) {
    // Text before the JSON line is passed over; the first line that starts with a brace is the
    // only one tried.
    std::string_view trimmed = trim_ascii_space(l);
    if (!trimmed.empty() && trimmed.front() == '{') {
      line = trimmed;
      break;
    }
  }
  if (!line) return undetermined;
  auto doc = parse_script_line(*line);
  if (!doc || !doc->is_object()) return undetermined;

  std::optional<int64_t> self;
  if (auto it = doc->find("self"); it != doc->end()) {
    // A repeated or wrongly typed own level makes the whole result undetermined, while an absent
    // or null one merely switches off the level comparison below.
    auto level = it->is_discarded() ? std::unexpected(std::string("duplicate field")) : read_level(*it);
    if (!level) return undetermined;
    self = *level;
  }
  std::vector<Row> rows;
  if (auto it = doc->find("steam"); it != doc->end()) {
    if (it->is_discarded()) return undetermined;
    // A lone object is taken as a single row. Other types, null among them, leave the list empty.
    if (it->is_array()) {
      rows = read_elevation_row(*it);
    } else if (it->is_object()) {
      if (auto row = read_row(*it)) rows.push_back(*row);
    }
  }
  // No readable row gives the default result, which is distinct from undetermined.
  if (rows.empty()) return SteamRights{};
  bool acceptable = false;
  // One fitting process is enough. With an own level of 8192, a single row at 12288 is blocked; a
  // second row at 8192 under the same user lifts the block.
  for (const auto& row : rows) {
    // Unknown values count in favour: only a definite other user or a definite different level
    // rules a row out.
    bool same_ok = !(row.same && !*row.same);
    bool level_ok = !self || !row.level || *row.level == *self;
    if (same_ok && level_ok) acceptable = true;
  }
  return SteamRights{.running = true, .blocked = !acceptable};
}

// Waits up to 10 seconds for the script; no output is undetermined, not a sign that Steam is
// closed.
SteamRights read_steam_elevation(platform::ScriptRunner& runner, const std::filesystem::path& powershell) {
  auto output = run_powershell(runner, powershell, steam_token_script(), std::chrono::seconds(10));
  if (!output) return SteamRights{.undetermined = true};
  return parse_elevation_rows(*output);
}

// Changes the three keys from 0 to 1 and copies other lines unchanged. The result is empty when
// nothing matched, which tells the caller to leave the file alone.
std::optional<std::string> rewrite_fullscreen_lines(std::string_view text) {
  static constexpr std::array<std::string_view, 3> kKeys = {"FullscreenMode", "LastConfirmedFullscreenMode",
                                                            "PreferredFullscreenMode"};
  std::vector<std::string_view> lines = split_lines(text);
  std::vector<std::string> out;
  out.reserve(lines.size());
  bool changed = false;
  for (std::string_view line : lines) {
    std::string_view trimmed = trim_unicode_white_space(line);
    std::optional<std::string> replaced;
    for (std::string_view key : kKeys) {
      // The equals sign must follow the key directly, and the size test comes first so that the
      // index stays inside the line.
      if (!trimmed.starts_with(key) || trimmed.size() <= key.size() || trimmed[key.size()] != '=') continue;
      if (trim_unicode_white_space(trimmed.substr(key.size() + 1)) != "0") continue;
      // The line is rebuilt, so blanks around it or its value are dropped: "  FullscreenMode= 0"
      // becomes "FullscreenMode=1". Any value other than 0 is kept.
      replaced = std::string(key) + "=1";
      break;
    }
    if (replaced) {
      changed = true;
      out.push_back(std::move(*replaced));
    } else {
      out.emplace_back(line);
    }
  }
  if (!changed) return std::nullopt;
  // One line ending serves the whole text: a single CRLF anywhere makes every rewritten line end
  // in CRLF.
  std::string_view eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::string result;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) result += eol;
    result += out[i];
  }
  // Splitting drops the final line feed, so it is put back here; a text without one stays without.
  if (!text.empty() && text.back() == '\n') result += eol;
  return result;
}

// True means the file was written, false that it needed no change. The encoding found on reading
// is passed on to the write.
std::expected<bool, std::error_code> rewrite_fullscreen_file(const std::filesystem::path& path) {
  auto file = read_text_file(path);
  if (!file) return std::unexpected(file.error());
  auto rewritten = rewrite_fullscreen_lines(file->text);
  if (!rewritten || *rewritten == file->text) return false;
  if (auto written = replace_text_file(path, *rewritten, file->encoding); !written)
    return std::unexpected(written.error());
  return true;
}

// Tries both settings folders independently and returns how many files were changed, 0 to 2. A
// file that cannot be read or written is not counted and does not stop the other.
int force_borderless_fullscreen(const std::filesystem::path& local_app_data) {
  int count = 0;
  for (std::string_view folder : {"WindowsClient", "Windows"}) {
    auto result = rewrite_fullscreen_file(isle_settings_ini_for(local_app_data, folder));
    if (result && *result) ++count;
  }
  return count;
}

}  // namespace zorvik
