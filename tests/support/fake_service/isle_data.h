// The Isle's replies made from the member's island log (data/isle.json):
// the parts served as they are, and the parts that are counted from the log
// for the period asked (the deaths with their summary, the past lives, the
// member's own figures, the players a report may name), so that every
// summary agrees with the list it sums up.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorvik::fake {

// The moment the samples were written as of: 2026-12-17T12:00:00Z.
inline constexpr std::time_t kSampleTime = 1797508800;

// "YYYY-MM-DDTHH:MM:SSZ" of a Unix time, and back (nullopt for any other text).
std::string iso_time(std::time_t time);
std::optional<std::time_t> parse_iso_time(const std::string& text);

// Every time text of `value` ("YYYY-MM-DDTHH:MM:SSZ", and the "YYYY-MM-DD" of a
// member named "day") moved by `seconds`.
nlohmann::json shift_times(nlohmann::json value, std::time_t seconds);

// The folders the skin viewer's files are served from, first match wins.
std::vector<std::filesystem::path> skin_viewer_folders(const std::filesystem::path& data_dir);

class IslePeriodData {
 public:
  IslePeriodData() = default;
  explicit IslePeriodData(nlohmann::json isle) : isle_(std::move(isle)) {}

  // A part of the sample as it is ("species", "events", "map", "shop").
  nlohmann::json part(const std::string& name) const;
  // The species of the dinosaur being played; empty when none.
  std::string current_species() const;
  // The dinosaur card with the past lives, one per death.
  nlohmann::json dino() const;
  // The deaths of the last `days` days (0: all) before `now`, newest first,
  // with their summary.
  nlohmann::json deaths(std::time_t now, long days) const;
  // Records a revive request; the refusal's text when it cannot be asked.
  std::optional<std::string> ask_revival(uint64_t death_id, const std::string& reason, std::time_t now);
  // The report view: the rules, statuses and the member's reports from
  // `reports`, and the players that may be named, those around one death or
  // those seen lately; nullopt for a death that is not the member's.
  std::optional<nlohmann::json> reports_view(const nlohmann::json& reports, std::optional<uint64_t> death) const;
  // The rankings over the last `days` days (0: all time): the boards of the
  // shortest period of the sample that covers them, keyed by its days ("7",
  // "30"), and all time ("0") for longer ones.
  nlohmann::json leaderboards(long days) const;
  // The member's own figures over the period.
  nlohmann::json stats_me(std::time_t now, long days) const;

 private:
  std::vector<const nlohmann::json*> deaths_within(std::time_t now, long days) const;
  nlohmann::json isle_;
};

}  // namespace zorvik::fake
