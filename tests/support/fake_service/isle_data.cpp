/*
 * Reshapes the JSON document held in isle_ into views of past lives, deaths and their analysis,
 * reports, leaderboards and a player's statistics. Times are UTC texts that parse_iso_time turns
 * into seconds, to be compared with the `now` the caller passes. deaths_within picks and orders
 * the deaths for four of the views, and a period of 0 days means all time. Of the methods here
 * only ask_revival changes the document, so a later deaths view shows the request it entered.
 */
#include "tests/support/fake_service/isle_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace zorvik::fake {

using nlohmann::json;

namespace {

// Running past the end of the text counts as a missing digit, so a caller may ask about any
// position.
bool digits_at(const std::string& text, size_t at, size_t count) {
  for (size_t i = at; i < at + count; ++i)
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  return true;
}

std::string text_of(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing or malformed time becomes 0, the start of 1970: such an entry sorts last among
// newest-first rows and counts as long past any window.
std::time_t time_of(const json& object, const char* key) {
  return parse_iso_time(text_of(object, key)).value_or(0);
}

// Rows {key: name, count} of a tally, most first, then by name.
json tally_rows(const std::map<std::string, int>& tally, const char* key) {
  std::vector<std::pair<std::string, int>> rows(tally.begin(), tally.end());
  // The map hands its rows over by name and the sort is stable, so equal counts stay in name
  // order: a 1, b 2, c 2 gives b, c, a.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  json out = json::array();
  for (const auto& [name, count] : rows) out.push_back(json{{key, name}, {"count", count}});
  return out;
}

// Each share is rounded by itself, so a list need not add up to 100: three causes with one death
// each show 33, 33 and 33. A whole of 0 gives 0 instead of a division by zero.
int percent(int part, int whole) { return whole > 0 ? static_cast<int>(std::lround(part * 100.0 / whole)) : 0; }

std::string stage_of(const json& growth) {
  if (!growth.is_number()) return "Không rõ";
  // Each limit belongs to the stage above it: 0.25 is already Juvenile and 0.75 already Adult.
  const double g = growth.get<double>();
  if (g < 0.25) return "Con non (dưới 25%)";
  if (g < 0.5) return "Juvenile (25–50%)";
  if (g < 0.75) return "Sub-adult (50–75%)";
  return "Adult (từ 75%)";
}

}  // namespace

// Days since 1970-01-01 of a civil date, and back (H. Hinnant's algorithms),
// so that no time zone of the machine is involved.
static long days_from_civil(long y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its end; January and February
  // belong to the year before. For 1970-01-01 that gives y 1969, era 4, yoe 369, doy 306 and doe
  // 135080, and 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is moved down by 399 first to land in the
  // era below: -1 gives era -1, not 0.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Adding -3 to an unsigned month wraps around and still comes out right, since m is above 2 in
  // that branch: March gives 0, and January, by adding 9, gives 10.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

std::optional<std::time_t> parse_iso_time(const std::string& text) {
  // Only the 20-character form such as 2026-12-17T18:00:00Z passes; fractions of a second and
  // other offsets are refused. The digit tests also ensure that std::stol below finds a number in
  // every field.
  if (text.size() != 20 || !digits_at(text, 0, 4) || text[4] != '-' || !digits_at(text, 5, 2) || text[7] != '-' ||
      !digits_at(text, 8, 2) || text[10] != 'T' || !digits_at(text, 11, 2) || text[13] != ':' ||
      !digits_at(text, 14, 2) || text[16] != ':' || !digits_at(text, 17, 2) || text[19] != 'Z')
    return std::nullopt;
  const auto number = [&](size_t at, size_t count) { return std::stol(text.substr(at, count)); };
  const long month = number(5, 2), day = number(8, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  const long days = days_from_civil(number(0, 4), static_cast<unsigned>(month), static_cast<unsigned>(day));
  return static_cast<std::time_t>(days) * 86400 + number(11, 2) * 3600 + number(14, 2) * 60 + number(17, 2);
}

json shift_times(json value, std::time_t seconds) {
  if (value.is_string()) {
    if (auto time = parse_iso_time(value.get<std::string>())) return iso_time(*time + seconds);
  } else if (value.is_array()) {
    for (auto& item : value) item = shift_times(std::move(item), seconds);
  } else if (value.is_object()) {
    for (auto& [key, item] : value.items()) {
      const std::string day = item.is_string() ? item.get<std::string>() : std::string();
      // A bare date under the key "day" has no time to parse, so it borrows noon and loses it
      // again after the shift: 2026-12-17 moved by 172800 seconds becomes 2026-12-19. Ten
      // characters that are not a date fall through and stay unchanged.
      if (key == "day" && day.size() == 10) {
        if (auto time = parse_iso_time(day + "T12:00:00Z")) {
          item = iso_time(*time + seconds).substr(0, 10);
          continue;
        }
      }
      item = shift_times(std::move(item), seconds);
    }
  }
  return value;
}

std::vector<std::filesystem::path> skin_viewer_folders(const std::filesystem::path& data_dir) {
  std::vector<std::filesystem::path> folders{data_dir / "skinviewer"};
#ifdef ZORVIK_FAKE_SKINVIEWER_DIR
  folders.emplace_back(ZORVIK_FAKE_SKINVIEWER_DIR);
#endif
  return folders;
}

json IslePeriodData::part(const std::string& name) const {
  // The presence test must come first, because [] on a const object may not be asked for a missing
  // key. The caller gets a copy, and an empty object for a missing part, so value() with a default
  // works on it.
  return isle_.is_object() && isle_.contains(name) ? isle_[name] : json::object();
}

std::string IslePeriodData::current_species() const {
  const json dino = part("dino");
  return dino.contains("current") ? text_of(dino["current"], "species") : std::string();
}

// The pointers lead into isle_ and hold only until its deaths are changed. With `days` 0 the value
// of `now` does not matter, which is why some callers pass 0 for both.
std::vector<const json*> IslePeriodData::deaths_within(std::time_t now, long days) const {
  std::vector<const json*> found;
  if (!isle_.contains("deaths") || !isle_["deaths"]["deaths"].is_array()) return found;
  for (const auto& death : isle_["deaths"]["deaths"]) {
    const std::time_t at = time_of(death, "at");
    if (days == 0 || at >= now - days * 86400) found.push_back(&death);
  }
  // Newest first; deaths at the same moment keep the order of the document.
  std::stable_sort(found.begin(), found.end(),
                   [](const json* a, const json* b) { return time_of(*a, "at") > time_of(*b, "at"); });
  return found;
}

json IslePeriodData::dino() const {
  json card = part("dino");
  json lives = json::array();
  for (const json* death : deaths_within(0, 0)) {
    const json& d = *death;
    // `d` is const, so the members read with [] must be present in every death, even if null;
    // those read with value() may be absent.
    lives.push_back(json{{"at", d["at"]},
                         {"dino", d["species"]},
                         {"seconds", d["lifeSeconds"]},
                         {"growthStart", d["growthStart"]},
                         {"growth", d["growth"]},
                         {"prime", d.value("prime", false)},
                         {"primeConditions", d.value("primeConditions", 0)},
                         {"elder", d.value("elder", 0)},
                         {"mutations", d.value("mutations", json::array())}});
  }
  card["lives"] = std::move(lives);
  return card;
}

json IslePeriodData::deaths(std::time_t now, long days) const {
  const json source = part("deaths");
  const int window = source.value("windowHours", 48);
  const json causes = source.value("causes", json::object());
  json out{{"windowHours", window},
           {"reasons", source.value("reasons", json::object())},
           {"causes", causes}};
  json list = json::array();
  std::map<std::string, int> by_cause, killers, killer_species, lost, stages;
  double life_sum = 0;
  int life_count = 0;
  for (const json* death : deaths_within(now, days)) {
    // Works on a copy, so a blocker added for this reply never reaches isle_. On the copy [] adds
    // a missing member as null, so an absent `revive` or `reviveBlocker` passes the tests below
    // like a null one.
    json d = *death;
    // A request can be asked only within the window after a death.
    if (d["revive"].is_null() && d["reviveBlocker"].is_null() && now - time_of(d, "at") > window * 3600L)
      d["reviveBlocker"] = "Đã quá " + std::to_string(window) + " giờ từ lúc chết, không xin hồi sinh được nữa.";
    const std::string cause = text_of(d, "cause");
    by_cause[cause]++;
    if (d["killer"].is_object()) {
      killers[text_of(d["killer"], "name")]++;
      killer_species[text_of(d["killer"], "dino")]++;
    }
    lost[d["species"].is_string() ? d["species"].get<std::string>() : "Không rõ loài"]++;
    stages[stage_of(d["growth"])]++;
    // Deaths without a known life length stay out of both the sum and the count, so they do not
    // lower the average; with none known, avgLifeSeconds is left out of the reply.
    if (d["lifeSeconds"].is_number()) {
      life_sum += d["lifeSeconds"].get<double>();
      ++life_count;
    }
    list.push_back(std::move(d));
  }
  const int total = static_cast<int>(list.size());
  json analysis{{"total", total}};
  if (life_count > 0) analysis["avgLifeSeconds"] = std::lround(life_sum / life_count);
  json cause_rows = json::array();
  for (const auto& row : tally_rows(by_cause, "code")) {
    const std::string code = row["code"];
    const json wording = causes.value(code, json::object());
    const int count = row["count"];
    cause_rows.push_back(json{{"label", wording.value("label", code)}, {"count", count}, {"share", percent(count, total)}});
  }
  if (total > 0) {
    // Each listed death added a cause, so a total above 0 means the tally is not empty. Among
    // equals max_element takes the first code in order, the same one that heads the cause rows.
    const auto top = std::max_element(by_cause.begin(), by_cause.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; });
    const json wording = causes.value(top->first, json::object());
    analysis["top"] = json{{"label", wording.value("label", top->first)},
                           {"share", percent(top->second, total)},
                           {"hint", wording.value("hint", "")}};
  } else {
    analysis["top"] = nullptr;
  }
  analysis["causes"] = std::move(cause_rows);
  analysis["killers"] = tally_rows(killers, "name");
  analysis["killerSpecies"] = tally_rows(killer_species, "species");
  analysis["lost"] = tally_rows(lost, "species");
  json stage_rows = json::array();
  for (const auto& row : tally_rows(stages, "label")) stage_rows.push_back(row);
  analysis["stages"] = std::move(stage_rows);
  out["analysis"] = std::move(analysis);
  out["deaths"] = std::move(list);
  return out;
}

// Nullopt means the request was entered; a text is the reason for refusing it. The checks run from
// the state of the death to the reason given, so a death already asked about is reported as such
// even when the reason is invalid too.
std::optional<std::string> IslePeriodData::ask_revival(uint64_t death_id, const std::string& reason,
                                                       std::time_t now) {
  if (!isle_.contains("deaths")) return "Không tìm thấy lần chết này";
  json& source = isle_["deaths"];
  const int window = source.value("windowHours", 48);
  for (auto& death : source["deaths"]) {
    if (!death["id"].is_number_unsigned() || death["id"].get<uint64_t>() != death_id) continue;
    if (!death["revive"].is_null()) return "Lần chết này đã có yêu cầu hồi sinh";
    if (death["reviveBlocker"].is_string()) return death["reviveBlocker"].get<std::string>();
    // The same limit as in deaths(), so both agree on when the window closes: with 48 hours,
    // 172800 seconds after the death is still in time and one more is too late.
    if (now - time_of(death, "at") > window * 3600L)
      return "Đã quá " + std::to_string(window) + " giờ từ lúc chết, không xin hồi sinh được nữa.";
    if (!source.value("reasons", json::object()).contains(reason)) return "Lý do không hợp lệ";
    // Written into isle_ through the reference; being no longer null, it makes a second request
    // for this death fail above.
    death["revive"] = json{{"status", "pending"}, {"stableStatus", nullptr}, {"staffNote", nullptr}};
    return std::nullopt;
  }
  return "Không tìm thấy lần chết này";
}

std::optional<json> IslePeriodData::reports_view(const json& reports, std::optional<uint64_t> death) const {
  json view{{"windowHours", reports.value("windowHours", 6)},
            {"rules", reports.value("rules", json::array())},
            {"statuses", reports.value("statuses", json::object())},
            {"mine", reports.value("mine", json::array())}};
  json targets = json::array();
  if (!death) {
    targets = reports.value("recent", json::array());
  } else {
    // An unknown death gives nullopt, unlike a known one with nobody around, which gives an empty
    // target list.
    const json* found = nullptr;
    for (const json* d : deaths_within(0, 0))
      if ((*d)["id"].is_number_unsigned() && (*d)["id"].get<uint64_t>() == *death) found = d;
    if (!found) return std::nullopt;
    view["at"] = (*found)["at"];
    const std::string killer = text_of((*found)["killer"], "steamId");
    // JSON keys are text, so the players near death 7 are looked up under "7".
    const json around = reports.value("around", json::object()).value(std::to_string(*death), json::array());
    for (const auto& player : around)
      targets.push_back(json{{"steamId", player["steamId"]},
                             {"name", player["name"]},
                             {"why", text_of(player, "steamId") == killer ? "Đã hạ dino của bạn" : "Ở gần lúc bạn chết"}});
  }
  view["targets"] = std::move(targets);
  return view;
}

json IslePeriodData::leaderboards(long days) const {
  const json periods = part("leaderboards");
  long best = 0;  // all time
  if (days > 0)
    for (const auto& [key, boards] : periods.items()) {
      // Picks the shortest period that covers the days asked for. With boards for 0, 7 and 30,
      // asking for 10 gives 30, and asking for 90 finds none and falls back to 0, all time.
      const long span = std::atol(key.c_str());
      if (span >= days && (best == 0 || span < best)) best = span;
    }
  return periods.value(std::to_string(best), json::object());
}

json IslePeriodData::stats_me(std::time_t now, long days) const {
  const json causes = part("deaths").value("causes", json::object());
  json recent = json::array();
  int kills = 0, killed_by = 0, other_deaths = 0;
  std::map<std::string, int> played;
  const json* longest = nullptr;
  // The loop runs over a copy of the kills, or over an empty array when that part is missing or
  // not an array.
  for (const auto& kill : part("kills").is_array() ? part("kills") : json::array()) {
    const std::time_t at = time_of(kill, "at");
    if (days != 0 && at < now - days * 86400) continue;
    ++kills;
    recent.push_back(json{{"at", kill["at"]}, {"kind", "kill"}, {"dino", kill["dino"]}, {"other", kill["other"]},
                          {"otherDino", kill["otherDino"]}, {"cause", nullptr}});
  }
  for (const json* death : deaths_within(now, days)) {
    const json& d = *death;
    if (d["species"].is_string()) played[d["species"]]++;
    // The comparison is strict and the deaths come newest first, so of two equally long lives the
    // newer one is kept.
    if (d["lifeSeconds"].is_number() && (!longest || d["lifeSeconds"].get<double>() > (*longest)["lifeSeconds"].get<double>()))
      longest = death;
    if (d["killer"].is_object()) {
      ++killed_by;
      recent.push_back(json{{"at", d["at"]}, {"kind", "killed"}, {"dino", d["species"]},
                            {"other", d["killer"]["name"]}, {"otherDino", d["killer"]["dino"]}, {"cause", nullptr}});
    } else {
      ++other_deaths;
      const std::string cause = text_of(d, "cause");
      recent.push_back(json{{"at", d["at"]}, {"kind", "death"}, {"dino", d["species"]}, {"other", nullptr},
                            {"otherDino", nullptr},
                            {"cause", causes.value(cause, json::object()).value("label", cause)}});
    }
  }
  // The life in progress has no death to count it, so it is added here, whatever the period.
  if (const std::string now_playing = current_species(); !now_playing.empty()) played[now_playing]++;
  std::stable_sort(recent.begin(), recent.end(), [](const json& a, const json& b) {
    return time_of(a, "at") > time_of(b, "at");
  });
  json species = json::array();
  // The counts only set the order, most played first, and are dropped from the reply.
  for (const auto& row : tally_rows(played, "species")) species.push_back(json{{"species", row["species"]}});
  json life = nullptr;
  // Dividing by 8640 gives tenths of a day, rounded before the step to days: 200000 seconds are
  // 23.1 tenths, shown as 2.3. Without any known life length the reply holds null.
  if (longest)
    life = json{{"days", std::round((*longest)["lifeSeconds"].get<double>() / 8640.0) / 10.0},
                {"dino", (*longest)["species"]}};
  return json{{"kills", kills},   {"killedBy", killed_by}, {"otherDeaths", other_deaths},
              {"species", species}, {"longestLife", life}, {"recent", recent}};
}

}  // namespace zorvik::fake
