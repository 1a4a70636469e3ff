/*
 * Checks how JSON text becomes an UpdateInfo with its nested PatchInfo and Directive, and which
 * texts are refused. One table compares whole records, so a member that is lost or filled wrongly
 * shows up; the other compares exact error texts, which makes the wording part of what is tested.
 * The nested readers are also called directly with bodies of their own. The cases share no state
 * and can run in any order.
 */
#include "core/update/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvik {
namespace {

TEST(UpdateInfoRecord, ReaderTable) {
  struct Row {
    std::string body;
    UpdateInfo expected;
  };
  UpdateInfo full;
  full.upToDate = false;
  full.latest = "0.29.1";
  full.mandatory = true;
  full.sha256 = "AbCd";
  // The largest 64-bit value must survive exactly; a reader going through a double would round it.
  // One more is refused in the table of the next test.
  full.size = 18446744073709551615u;
  full.signature = "c2ln";
  full.fullUrl = "https://x.invalid/l.exe";
  full.patch = PatchInfo{"https://x.invalid/p", 1234, "ef"};
  full.directive = Directive{"stable", 4, "0.29.1", "AB", true, "2025-01-02"};
  full.directiveSignature = "ZGly";
  UpdateInfo bare;
  bare.upToDate = true;
  // The body for this record leaves out rollback and publishedAt, which then read as false and an
  // empty text.
  UpdateInfo with_directive_defaults;
  with_directive_defaults.directive = Directive{"beta", 0, "1.0", "cd", false, ""};
  const std::vector<Row> table = {
      {R"({"upToDate":true,"mandatory":false})", bare},
      {R"({"upToDate":true,"mandatory":false,"size":null,"patch":null,"directive":null,"latest":null,"new":{"a":1}})", bare},
      {R"({"upToDate":false,"latest":"0.29.1","mandatory":true,"sha256":"AbCd","size":18446744073709551615,)"
       R"("signature":"c2ln","fullUrl":"https://x.invalid/l.exe",)"
       R"("patch":{"url":"https://x.invalid/p","size":1234,"sha256":"ef","x":0},)"
       R"("directive":{"channel":"stable","revision":4,"target":"0.29.1","targetSha256":"AB","rollback":true,)"
       R"("publishedAt":"2025-01-02","y":[]},"directiveSignature":"ZGly"})",
       full},
      {R"({"upToDate":false,"mandatory":false,"directive":{"channel":"beta","revision":0,"target":"1.0","targetSha256":"cd"}})",
       with_directive_defaults},
  };
  for (const auto& row : table) {
    auto r = deserialize_update_info(row.body);
    ASSERT_TRUE(r.has_value()) << row.body << ": " << r.error();
    EXPECT_EQ(*r, row.expected) << row.body;
  }
  // A size of 0 and an empty hash pass: the reader checks that members are present and of the
  // right type, not that their values make sense.
  auto patch = deserialize_patch_info(R"({"url":"u","size":0,"sha256":""})");
  ASSERT_TRUE(patch.has_value());
  EXPECT_EQ(*patch, (PatchInfo{"u", 0, ""}));
  auto directive = deserialize_directive(R"({"channel":"c","revision":1,"target":"t","targetSha256":"s"})");
  ASSERT_TRUE(directive.has_value());
  EXPECT_FALSE(directive->rollback);
}

TEST(UpdateInfoRecord, Refusals) {
  // The required directive members without their braces, so that a row can append one more. The
  // rows built from it show that rollback and publishedAt may be absent but not null, whereas a
  // null size, patch or latest counts as absent in the table above.
  const std::string d = R"("channel":"c","revision":1,"target":"t","targetSha256":"s")";
  const std::vector<std::pair<std::string, std::string>> table = {
      {R"({"upToDate":true})", "missing field `mandatory`"},
      {R"({"mandatory":true})", "missing field `upToDate`"},
      {R"({"upToDate":true,"mandatory":false,"patch":{"url":"u","size":1}})", "missing field `sha256`"},
      {R"({"upToDate":true,"mandatory":false,"directive":{"channel":"c","revision":-1,"target":"t","targetSha256":"s"}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"upToDate":true,"mandatory":false,"directive":{)" + d + R"(,"rollback":null}})",
       "invalid type: null, expected a boolean"},
      {R"({"upToDate":true,"mandatory":false,"directive":{)" + d + R"(,"publishedAt":null}})",
       "invalid type: null, expected a string"},
      {R"({"upToDate":true,"mandatory":false,"directive":{"channel":"c","revision":1,"target":"t"}})",
       "missing field `targetSha256`"},
      {R"({"upToDate":true,"mandatory":false,"size":-5})", "invalid value: integer `-5`, expected u64"},
      {R"({"upToDate":true,"mandatory":false,"size":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"upToDate":true,"mandatory":false,"size":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"upToDate":true,"mandatory":false,"patch":"p"})", R"(invalid type: string "p", expected struct PatchInfo)"},
      {R"({"upToDate":"true","mandatory":false})", R"(invalid type: string "true", expected a boolean)"},
  };
  for (const auto& [body, error] : table) {
    auto r = deserialize_update_info(body);
    ASSERT_FALSE(r.has_value()) << body;
    EXPECT_EQ(r.error(), error) << body;
  }
  // A complete object followed by a stray bracket is refused as well; the error text is left open
  // here.
  EXPECT_FALSE(deserialize_update_info(R"({"upToDate":true,"mandatory":false}])").has_value());
}

}  // namespace
}  // namespace zorvik
