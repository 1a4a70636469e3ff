/*
 * Reads Unreal-style ini files and reports the settings that match a list of rules. check_isle_ini
 * drives the work: it vets each file name, reads the file, has parse_ini_text collect the entries
 * of the wanted sections, then draws matches one at a time from next_ini_violation. A rule
 * describes a forbidden setting, so a match is a violation. Section names and rule keys go through
 * the same case-blind wildcard match, and files that cannot be read are skipped without an error.
 */
#include "core/scan/isle_ini.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "core/games/game_ini.h"
#include "core/scan/text.h"
#include "core/steam/steam.h"
#include "core/util/path_text.h"
#include "core/util/utf8.h"

namespace zorvik {

namespace fs = std::filesystem;

namespace {

std::string_view trim(std::string_view s) { return trim_unicode_white_space(s); }

// Removes every quote at either end, paired or not, so ""1" also gives 1.
std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// Returns at least one piece, even for an empty text, which lets glob_match_ci call back() on the
// result. The pieces are views into s and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Decimal notation only: optional sign, digits with an optional point,
// optional exponent. Finite results only.
std::optional<double> read_number(std::string_view s) {
  // Drops float suffixes, so "1.5f" reads as 1.5.
  s = trim(s);
  while (!s.empty() && (s.back() == 'f' || s.back() == 'F')) s.remove_suffix(1);
  // This scan fixes the accepted notation before from_chars runs, which by itself would also take
  // words such as "inf" and "nan".
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  std::string_view body = s;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  double value = 0;
  auto [end, err] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // A value outside the range of double, such as 1e999, sets err and gives none.
  if (err != std::errc() || end != body.data() + body.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Null, arrays and objects have no text, so only an "any" rule can match with them.
std::optional<std::string> rule_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return value.dump();
  return std::nullopt;
}

}  // namespace

// Allows one folder level at most: "a/b.ini" has two parts, "a/b/c.ini" has three and is refused.
// Each part is checked alone, since check_isle_ini joins them onto the config folder.
bool is_valid_ini_file_name(std::string_view name) {
  auto parts = split(name, '/');
  if (parts.size() > 2) return false;
  for (auto part : parts) {
    if (!is_safe_folder_name(part)) return false;
  }
  return ascii_lower(name).ends_with(".ini");
}

// Matches the whole text, with "*" standing for any run of characters, even none. For "r.*shadow*"
// and "r.Shadow.Max", the head "r." is removed, "shadow" is found and removed, and the remaining
// ".max" ends with the empty last piece.
bool glob_match_ci(std::string_view pattern_in, std::string_view text_in) {
  const std::string pattern = ascii_lower(pattern_in);
  const std::string text = ascii_lower(text_in);
  const size_t star = pattern.find('*');
  if (star == std::string::npos) return pattern == text;
  std::string_view head = std::string_view(pattern).substr(0, star);
  auto pieces = split(std::string_view(pattern).substr(star + 1), '*');
  std::string_view rest = text;
  if (!rest.starts_with(head)) return false;
  // The head is used up before the tail is tested, so the two cannot overlap: "ab*ba" does not
  // match "aba".
  rest.remove_prefix(head.size());
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    size_t at = rest.find(pieces[i]);
    if (at == std::string_view::npos) return false;
    // Taking the earliest hit leaves the longest rest for the later pieces, so no backtracking is
    // needed.
    rest.remove_prefix(at + pieces[i].size());
  }
  return rest.ends_with(pieces.back());
}

std::vector<IniEntry> parse_ini_text(std::string_view text, const std::vector<std::string>& section_patterns) {
  std::vector<IniEntry> entries;
  std::optional<std::string> section;
  for (std::string_view raw : split(text, '\n')) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view line = trim(raw);
    while (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    if (line.empty()) continue;
    if (line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      std::string_view name = trim(line.substr(1, line.size() - 2));
      // An unwanted header must clear the section, or its keys would be counted under the previous
      // one.
      section.reset();
      for (const auto& p : section_patterns) {
        if (glob_match_ci(p, name)) {
          section = std::string(name);
          break;
        }
      }
      continue;
    }
    if (!section) continue;
    // These lines are skipped whole, whereas a leading "+" or "." is stripped from the key below,
    // so "+Key=1" reads as Key.
    if (line.front() == '!' || line.front() == '-') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    while (!key.empty() && (key.front() == '.' || key.front() == '+')) key.remove_prefix(1);
    key = trim(key);
    std::string_view value = trim(line.substr(eq + 1));
    // Unwraps a setting held inside the value: CVars="r.Fog=0" is stored as key r.Fog with value
    // 0, so rules name the inner key.
    if (equal_ignoring_ascii_case(key, "CVars")) {
      std::string_view setting = strip_quotes(value);
      size_t inner = setting.find('=');
      if (inner == std::string_view::npos) continue;
      key = trim(setting.substr(0, inner));
      value = trim(setting.substr(inner + 1));
    }
    // An overlong key drops the line, while an overlong value is only cut.
    if (key.empty() || key.size() > kMaxIniKeyBytes) continue;
    std::string final_value(leading_chars(trim(strip_quotes(value)), kMaxIniValueChars));
    bool replaced = false;
    // A repeated key in the same section keeps its first position but takes the last value.
    for (auto& e : entries) {
      if (equal_ignoring_ascii_case(e.section, *section) && equal_ignoring_ascii_case(e.key, key)) {
        e.value = final_value;
        replaced = true;
        break;
      }
    }
    if (!replaced) entries.push_back(IniEntry{*section, std::string(key), std::move(final_value)});
  }
  return entries;
}

bool ini_rule_matches(const IniRule& rule, std::string_view key, std::string_view value) {
  if (!glob_match_ci(rule.key, key)) return false;
  auto text = rule_text(rule.value);
  // Decided before the text check, so an "any" rule needs no usable value.
  if (rule.op == "any") return true;
  if (rule.op != "eq" && rule.op != "lt" && rule.op != "gt") return false;
  if (!text) return false;
  auto left = read_number(value);
  auto right = read_number(*text);
  if (rule.op == "eq") {
    // Numbers compare by value, so "1.0" equals 1; if either side is not a number, the texts are
    // compared without regard to case.
    if (left && right) return *left == *right;
    return equal_ignoring_ascii_case(trim(value), trim(*text));
  }
  if (!left || !right) return false;
  return rule.op == "lt" ? *left < *right : *left > *right;
}

const IniEntry* next_ini_violation(const std::vector<IniEntry>& entries, size_t& next, const std::vector<IniRule>& rules) {
  while (next < entries.size()) {
    // The index moves on before the rules are tried, so the next call resumes after this entry and
    // an entry matching several rules is reported once. The returned pointer is valid only while
    // entries is unchanged.
    const IniEntry& e = entries[next++];
    for (const auto& r : rules) {
      if (ini_rule_matches(r, e.key, e.value)) return &e;
    }
  }
  return nullptr;
}

std::vector<IniViolation> check_isle_ini(const fs::path& config_folder, const IniCheck& check) {
  std::vector<IniViolation> rows;
  if (!check.enabled || check.rules.empty() || check.sections.empty()) return rows;
  for (const auto& name : check.files) {
    if (!is_valid_ini_file_name(name)) continue;
    fs::path path = config_folder;
    for (auto part : split(name, '/')) path /= path_from_utf8(part);
    // Only a regular file of at most 1 MiB, links followed (a broken link
    // fails to open): the reader checks the kind and the size of what it
    // opened.
    auto file = read_text_file(path, kMaxIniFileBytes, LinkRule::follow);
    if (!file) continue;
    auto entries = parse_ini_text(file->text, check.sections);
    size_t next = 0;
    while (const IniEntry* e = next_ini_violation(entries, next, check.rules)) {
      rows.push_back(IniViolation{name, e->section, e->key, e->value});
    }
    // The limit is tested between files, so one file can overshoot it; the resize below trims the
    // surplus.
    if (rows.size() >= kMaxIniViolations) break;
  }
  if (rows.size() > kMaxIniViolations) rows.resize(kMaxIniViolations);
  return rows;
}

}  // namespace zorvik
