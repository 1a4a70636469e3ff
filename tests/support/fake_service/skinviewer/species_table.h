// The species table of the pages' 3D skin preview (ui/skin3d-species.js) as
// data: for each species its files below the skin viewer's base address and
// how its model sits on the stage. Read from the script's own text, one field
// a line as the script writes them.
#pragma once

#include <array>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace zorvik::fake::skinviewer {

struct SpeciesFiles {
  std::string species;
  std::string model;
  std::string normal;
  std::string rac;
  std::vector<std::string> patterns;
  std::vector<std::string> masks;  // `mask` and every `patternMasks` entry
  double scale = 0;
  std::array<double, 3> position{};

  std::vector<std::string> files() const {
    std::vector<std::string> all{model, normal, rac};
    all.insert(all.end(), patterns.begin(), patterns.end());
    all.insert(all.end(), masks.begin(), masks.end());
    return all;
  }
};

inline std::vector<std::string> quoted_texts(const std::string& text) {
  std::vector<std::string> found;
  static const std::regex quoted("'([^']*)'");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), quoted); it != std::sregex_iterator(); ++it)
    found.push_back((*it)[1]);
  return found;
}

// The table of the script at `path`; nullopt when it cannot be read or holds
// no species.
inline std::optional<std::vector<SpeciesFiles>> read_species_table(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  static const std::regex head(R"(^\s+([A-Z][A-Za-z]+): \{\s*$)");
  static const std::regex field(R"(^\s+(model|normal|rac|patterns|scale|position|mask|patternMasks): (.*?),?\s*$)");
  std::vector<SpeciesFiles> table;
  std::string line;
  std::smatch match;
  while (std::getline(in, line)) {
    if (std::regex_match(line, match, head)) {
      table.push_back(SpeciesFiles{.species = match[1]});
      continue;
    }
    if (table.empty() || !std::regex_match(line, match, field)) continue;
    SpeciesFiles& entry = table.back();
    const std::string key = match[1];
    const std::string value = match[2];
    const auto texts = quoted_texts(value);
    if (key == "model" && texts.size() == 1) entry.model = texts[0];
    else if (key == "normal" && texts.size() == 1) entry.normal = texts[0];
    else if (key == "rac" && texts.size() == 1) entry.rac = texts[0];
    else if (key == "mask" && texts.size() == 1) entry.masks.push_back(texts[0]);
    else if (key == "patterns") entry.patterns = texts;
    else if (key == "patternMasks") {
      for (size_t i = 1; i < texts.size(); i += 2) entry.masks.push_back(texts[i]);  // index, path, ...
    } else if (key == "scale") entry.scale = std::stod(value);
    else if (key == "position") {
      std::stringstream numbers(value.substr(value.find('[') + 1));
      char comma;
      numbers >> entry.position[0] >> comma >> entry.position[1] >> comma >> entry.position[2];
    }
  }
  if (table.empty()) return std::nullopt;
  return table;
}

}  // namespace zorvik::fake::skinviewer
