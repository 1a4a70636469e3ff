/*
 * Turns the running processes and visible windows into plain rows and texts, then matches them
 * against rule lists. list_processes builds the rows that match_process_rules and match_hash_rules
 * read, while match_name_rules takes ready strings such as those from list_window_texts. In each
 * matcher an empty rule list ends the work at once, and the earliest rule in list order that hits
 * gives an item its label. The version cache belongs to the caller and carries file reads over
 * from one call to the next.
 */
#include "core/scan/rules.h"

#include <algorithm>
#include <system_error>

#include "core/scan/text.h"

namespace zorvik {

namespace fs = std::filesystem;

std::vector<ProcessRow> list_processes(platform::ProcessTable& table, VersionCache& version_cache,
                                       platform::FileVersionReader& versions) {
  table.refresh();
  std::vector<ProcessRow> rows;
  rows.reserve(table.processes().size());
  for (const auto& p : table.processes()) {
    ProcessRow row;
    row.name = p.name;
    row.exe_path = p.exe_path;
    row.start_time = p.start_time;
    row.pid = p.pid;
    if (p.exe_path) {
      auto it = version_cache.find(*p.exe_path);
      // The entry is stored whatever the reader returned, so a file without version strings is not
      // read again either.
      if (it == version_cache.end()) it = version_cache.emplace(*p.exe_path, versions.file_version_strings(*p.exe_path)).first;
      row.product_name = it->second.product_name;
      row.file_description = it->second.file_description;
    }
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const ProcessRow& a, const ProcessRow& b) {
    if (int c = a.name.compare(b.name); c != 0) return c < 0;
    // This test also makes the dereferences below valid: past it, both rows have a path or neither
    // has.
    if (a.exe_path.has_value() != b.exe_path.has_value()) return !a.exe_path.has_value();
    if (a.exe_path) {
      if (int c = a.exe_path->compare(*b.exe_path); c != 0) return c < 0;
    }
    return a.pid < b.pid;
  });
  return rows;
}

namespace {

// Keeps the order and count of the rules, because callers use a pattern's index to look up the
// label in the rules.
std::vector<std::string> lowered_patterns(const std::vector<ProcessRule>& rules) {
  std::vector<std::string> patterns;
  patterns.reserve(rules.size());
  for (const auto& r : rules) patterns.push_back(unicode_lower(r.pattern));
  return patterns;
}

// Index of the first pattern that occurs in the text, or none.
std::optional<size_t> first_rule_in(std::string_view text, const std::vector<std::string>& patterns) {
  // List order wins over position in the text: with patterns "b", "a" and the text "a b" the
  // result is 0.
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (text.find(patterns[i]) != std::string_view::npos) return i;
  }
  return std::nullopt;
}

// Names are compared as they came, so "A.exe" and "a.exe" under one label stay two entries.
bool holds(const std::vector<RuleMatch>& matches, std::string_view name, std::string_view label) {
  return std::any_of(matches.begin(), matches.end(),
                     [&](const RuleMatch& m) { return m.name == name && m.label == label; });
}

}  // namespace

std::vector<RuleMatch> match_process_rules(const std::vector<ProcessRow>& rows, const std::vector<ProcessRule>& rules) {
  std::vector<RuleMatch> matches;
  if (rules.empty()) return matches;
  const auto patterns = lowered_patterns(rules);
  for (const auto& row : rows) {
    std::string text = unicode_lower(row.name);
    for (const auto* part : {&row.product_name, &row.file_description}) {
      if (*part) {
        // The line feed keeps a pattern from matching across two fields: "ab" and "cd" do not give
        // a hit for "bc".
        text += '\n';
        text += unicode_lower(**part);
      }
    }
    auto hit = first_rule_in(text, patterns);
    if (!hit) continue;
    const std::string& label = rules[*hit].label;
    if (!holds(matches, row.name, label)) matches.push_back(RuleMatch{row.name, label});
  }
  return matches;
}

bool window_text_proc(const platform::Window& window, std::vector<std::string>& texts) {
  if (!window.is_visible()) return true;
  std::string title = window.title();
  std::string class_name = window.class_name();
  if (title.empty() && class_name.empty()) return true;
  // An empty title still leaves the blank, so class "Edit" alone gives " [Edit]".
  texts.push_back(title + " [" + class_name + "]");
  return true;
}

std::vector<std::string> list_window_texts(platform::WindowSystem& windows) {
  std::vector<std::string> texts;
  windows.enum_windows([&](const platform::Window& w) { return window_text_proc(w, texts); });
  return texts;
}

std::vector<RuleMatch> match_name_rules(const std::vector<std::string>& names, const std::vector<ProcessRule>& rules) {
  std::vector<RuleMatch> matches;
  if (rules.empty()) return matches;
  const auto patterns = lowered_patterns(rules);
  for (const auto& name : names) {
    // The search runs over the whole name and the cut applies to the reported one, so a hit past
    // character 200 still counts.
    auto hit = first_rule_in(unicode_lower(name), patterns);
    if (hit) matches.push_back(RuleMatch{first_scalars(name, 200), rules[*hit].label});
  }
  return matches;
}

std::vector<RuleMatch> match_hash_rules(const std::vector<ProcessRow>& rows, const std::vector<HashRule>& rules,
                                        FileHashCache& exe_hash_cache) {
  std::vector<RuleMatch> matches;
  if (rules.empty()) return matches;
  for (const auto& row : rows) {
    if (!row.exe_path) continue;
    std::error_code ec;
    const auto size = fs::file_size(*row.exe_path, ec);
    // The error is tested first because the size means nothing after a failure. A file of exactly
    // 64 MiB is still hashed.
    if (ec || size > kMaxHashedExecutable) continue;
    auto digest = cached_file_hash(exe_hash_cache, *row.exe_path);
    if (!digest || !*digest) continue;
    auto rule = std::find_if(rules.begin(), rules.end(),
                             [&](const HashRule& r) { return equal_ignoring_ascii_case(r.sha256, **digest); });
    if (rule == rules.end()) continue;
    if (!holds(matches, row.name, rule->label)) matches.push_back(RuleMatch{row.name, rule->label});
  }
  return matches;
}

}  // namespace zorvik
