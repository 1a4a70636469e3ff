#include "core/play/play_rules.h"

#include <array>
#include <charconv>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/games/game_ini.h"
#include "core/powershell/powershell.h"
#include "core/util/utf8.h"

namespace zorvik {

namespace {

bool is_host_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// An unsigned 16-bit number as a decimal text: one optional '+', then digits.
std::optional<uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  uint16_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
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
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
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

// A Row of the token script: both members optional, null counts as absent.
struct ElevationRow {
  std::optional<int64_t> level;
  std::optional<bool> same;
};

std::optional<ElevationRow> read_row(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  ElevationRow row;
  if (auto it = v.find("level"); it != v.end() && !it->is_null()) {
    if (it->is_number_integer() && !(it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX))
      row.level = it->get<int64_t>();
    else
      return std::nullopt;
  }
  if (auto it = v.find("same"); it != v.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::nullopt;
    row.same = it->get<bool>();
  }
  return row;
}

}  // namespace

bool is_valid_server_address(std::string_view address) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (host.empty() || host.size() > 253) return false;
  for (char c : host)
    if (!is_host_char(c)) return false;
  auto value = parse_port(port);
  return value && *value != 0;
}

std::string launch_url(uint32_t app_id, const std::optional<std::string>& address) {
  if (address && is_valid_server_address(*address))
    return "steam://run/" + std::to_string(app_id) + "//+connect%20" + *address;
  return "steam://rungameid/" + std::to_string(app_id);
}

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
    std::string_view trimmed = trim_ascii_space(l);
    if (!trimmed.empty() && trimmed.front() == '{') {
      line = trimmed;
      break;
    }
  }
  if (!line) return undetermined;
  auto doc = nlohmann::json::parse(*line, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return undetermined;

  std::optional<int64_t> self;
  if (auto it = doc.find("self"); it != doc.end() && !it->is_null()) {
    if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX))
      return undetermined;
    self = it->get<int64_t>();
  }
  std::vector<ElevationRow> rows;
  if (auto it = doc.find("steam"); it != doc.end()) {
    if (it->is_array()) {
      for (const auto& element : *it)
        if (auto row = read_row(element)) rows.push_back(*row);
    } else if (auto row = read_row(*it)) {
      rows.push_back(*row);
    }
  }
  if (rows.empty()) return SteamRights{};
  bool acceptable = false;
  for (const auto& row : rows) {
    bool same_ok = !(row.same && !*row.same);
    bool level_ok = !self || !row.level || *row.level == *self;
    if (same_ok && level_ok) acceptable = true;
  }
  return SteamRights{.running = true, .blocked = !acceptable};
}

SteamRights read_steam_elevation(platform::ScriptRunner& runner, const std::filesystem::path& powershell) {
  auto output = run_powershell(runner, powershell, steam_token_script(), std::chrono::seconds(10));
  if (!output) return SteamRights{.undetermined = true};
  return parse_elevation_rows(*output);
}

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
      if (!trimmed.starts_with(key) || trimmed.size() <= key.size() || trimmed[key.size()] != '=') continue;
      if (trim_unicode_white_space(trimmed.substr(key.size() + 1)) != "0") continue;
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
  std::string_view eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::string result;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) result += eol;
    result += out[i];
  }
  if (!text.empty() && text.back() == '\n') result += eol;
  return result;
}

std::expected<bool, std::error_code> rewrite_fullscreen_file(const std::filesystem::path& path) {
  auto file = read_text_file(path);
  if (!file) return std::unexpected(file.error());
  auto rewritten = rewrite_fullscreen_lines(file->text);
  if (!rewritten || *rewritten == file->text) return false;
  if (auto written = replace_text_file(path, *rewritten, file->encoding); !written)
    return std::unexpected(written.error());
  return true;
}

int force_borderless_fullscreen(const std::filesystem::path& local_app_data) {
  int count = 0;
  for (std::string_view folder : {"WindowsClient", "Windows"}) {
    auto result = rewrite_fullscreen_file(isle_settings_ini_for(local_app_data, folder));
    if (result && *result) ++count;
  }
  return count;
}

}  // namespace zorvik
