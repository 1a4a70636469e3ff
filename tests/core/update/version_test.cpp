/*
 * Tables for splitting a version text into numeric parts and for ordering two such texts.
 */
#include "core/update/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvik {
namespace {

TEST(ParseVersionParts, Table) {
  struct Row {
    std::string text;
    std::vector<uint64_t> parts;
  };
  // An empty or unreadable part counts as 0 and keeps its place. One leading "+" is accepted, two
  // are not, and 2^64 no longer fits and gives 0.
  const Row rows[] = {
      {"", {0}},
      {"0.28.0", {0, 28, 0}},
      {"1.", {1, 0}},
      {"+3.+", {3, 0}},
      {"-1.2", {0, 2}},
      {"0.28.0-beta", {0, 28, 0}},
      {"1..2", {1, 0, 2}},
      {"18446744073709551615.18446744073709551616", {18446744073709551615ull, 0}},
      {" 1", {0}},
      {"++1", {0}},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_version_parts(row.text), row.parts) << row.text;
}

TEST(CompareVersions, Table) {
  struct Row {
    std::string a, b;
    int order;
  };
  // Parts compare as numbers, so 10 is above 9, and missing parts count as 0.
  const Row rows[] = {
      {"1.2", "1.2.0", 0},       {"0.28.0-beta", "0.28.0", 0}, {"0.28.10", "0.28.9", 1},
      {"0.27.9", "0.28.0", -1},  {"0.28.1", "0.28.0", 1},      {"1", "0.99.99", 1},
      {"0.28.0.1", "0.28.0", 1}, {"", "0", 0},
  };
  for (const Row& row : rows) EXPECT_EQ(compare_versions(row.a, row.b), row.order) << row.a << " vs " << row.b;
}

}  // namespace
}  // namespace zorvik
