// The directive decision: floors, verdicts and every row of the decision.
#include "core/update/directive.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/update_fixtures.h"

namespace zorvik {
namespace {

using Pairs = std::vector<std::pair<std::string, uint64_t>>;

using test::upper;

// A floor text is a fixed prefix, name=number entries split by semicolons, and a closing "end".
// The semicolon before "end" may be missing, but a doubled one leaves an empty entry and refuses
// the whole text. An empty name and a plus sign before the number are accepted; spaces, a minus
// sign and numbers past 64 bits are not.
TEST(ParseDirectiveFloor, Table) {
  struct Row {
    std::string text;
    // Nullopt means the text was refused; an empty list means it was well formed but names no
    // channel.
    std::optional<Pairs> pairs;
  };
  const Row rows[] = {
      {"zorvik-directive-floor:v1;beta=0;stable=0;end", Pairs{{"beta", 0}, {"stable", 0}}},
      {"zorvik-directive-floor:v1;stable=5;end", Pairs{{"stable", 5}}},
      {"zorvik-directive-floor:v1;stable=5end", Pairs{{"stable", 5}}},
      {"zorvik-directive-floor:v1;end", Pairs{}},
      {"zorvik-directive-floor:v1;=3;+7=+8;end", Pairs{{"", 3}, {"+7", 8}}},
      {"zorvik-directive-floor:v1;a=18446744073709551615;end", Pairs{{"a", 18446744073709551615ull}}},
      {"zorvik-directive-floor:v1;stable=5;;end", std::nullopt},
      {"zorvik-directive-floor:v1;stable = 5;end", std::nullopt},
      {"zorvik-directive-floor:v1;stable=-1;end", std::nullopt},
      {"zorvik-directive-floor:v1;stable=;end", std::nullopt},
      {"zorvik-directive-floor:v1;stable;end", std::nullopt},
      {"zorvik-directive-floor:v1;a=18446744073709551616;end", std::nullopt},
      {"zorvik-directive-floor:v1;", std::nullopt},
      {"zorvik-directive-floor:v1;en", std::nullopt},
      {"zorvik-directive-floor:v2;end", std::nullopt},
      {"zorvik-directive-floor:v1;stable=5", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_directive_floor(row.text), row.pairs) << row.text;
}

TEST(BuiltinRevisionFloor, Table) {
  // Pins the length of the built-in text, so an edit that adds or removes characters fails here
  // first.
  EXPECT_EQ(kBuiltinDirectiveFloor.size(), 45u);
  for (const char* channel : {"stable", "beta", "nightly"})
    EXPECT_EQ(builtin_revision_floor(kBuiltinDirectiveFloor, channel), std::nullopt) << channel;
  EXPECT_EQ(builtin_revision_floor("zorvik-directive-floor:v1;stable=5;end", "stable"), 5u);
  EXPECT_EQ(builtin_revision_floor("zorvik-directive-floor:v1;stable=5;end", "Stable"), std::nullopt);
  // With a channel listed twice the first entry wins, so the floor is 5 and not 9.
  EXPECT_EQ(builtin_revision_floor("zorvik-directive-floor:v1;stable=5;stable=9;end", "stable"), 5u);
  // One malformed entry voids the whole text, including the readable stable=5 before it.
  EXPECT_EQ(builtin_revision_floor("zorvik-directive-floor:v1;stable=5;;end", "stable"), std::nullopt);
}

// Raising to 3 after 7 leaves 7, and only 9 moves it up. A stored 0 is a known floor, distinct
// from no floor at all, and the decision depends on that difference. Channel names are
// case-sensitive.
TEST(RevisionFloors, RaiseNeverLowers) {
  UpdateState state;
  EXPECT_EQ(revision_floor(state, "stable"), std::nullopt);
  raise_revision_floor(state, "stable", 7);
  raise_revision_floor(state, "stable", 3);
  EXPECT_EQ(revision_floor(state, "stable"), 7u);
  raise_revision_floor(state, "stable", 9);
  EXPECT_EQ(revision_floor(state, "stable"), 9u);
  raise_revision_floor(state, "beta", 0);
  EXPECT_EQ(revision_floor(state, "beta"), 0u);
  EXPECT_EQ(revision_floor(state, "Beta"), std::nullopt);
}

// Each test gets a fresh signing key. The helpers are used in order: offer() builds the server's
// answer, attach() adds a signed directive to it, and decide() judges the result as a client
// running 0.28.0.
class DirectiveDecision : public ::testing::Test {
 protected:
  test::SigningKey key = test::SigningKey::generate();
  // Kept in lower case so that upper(digest) gives a different text for the same digest.
  const std::string digest = "ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34ab12cd34";

  UpdateInfo offer(bool up_to_date, std::optional<std::string> latest, std::optional<std::string> sha256) {
    UpdateInfo info;
    info.upToDate = up_to_date;
    info.latest = std::move(latest);
    info.sha256 = std::move(sha256);
    return info;
  }
  // With spoil set, the signature is a real one by the same key, but made for revision + 1, so it
  // fails on content and not on format. The directive's last field is "x" here and empty in
  // VerdictsInOrder; both are expected to verify, so the signature must not depend on it.
  void attach(UpdateInfo& info, const std::string& channel, uint64_t revision, const std::string& target,
              const std::string& target_sha, bool rollback = false, bool spoil = false) {
    auto d = test::sign_directive(key, channel, revision, target, target_sha, rollback);
    info.directive = Directive{channel, revision, target, target_sha, rollback, "x"};
    info.directiveSignature = spoil ? test::sign_directive(key, channel, revision + 1, target, target_sha).signature
                                    : d.signature;
  }
  UpdateDecision decide(const UpdateInfo& info, std::optional<uint64_t> floor = std::nullopt,
                        const std::string& channel = "stable") {
    return check_update_directive(info, channel, "0.28.0", floor, key.public_base64());
  }
};

// Row names begin with the number of the rule they cover. A decision holds the kind, then the
// directive's revision if there is one to report, then a version that only the mismatch rows fill
// in.
TEST_F(DirectiveDecision, EveryRowOfTheDecision) {
  using D = DecisionKind;
  struct Row {
    std::string name;
    UpdateInfo info;
    std::optional<uint64_t> floor;
    UpdateDecision decision;
  };
  std::vector<Row> rows;
  auto add = [&](std::string name, UpdateInfo info, std::optional<uint64_t> floor, UpdateDecision decision) {
    rows.push_back({std::move(name), std::move(info), floor, std::move(decision)});
  };
  // 1-3: up to date.
  add("1 up to date, no directive", offer(true, "0.29.0", digest), std::nullopt, {D::StayCurrent});
  {
    // The revision is reported even though nothing is installed.
    UpdateInfo i = offer(true, "0.28.0", digest);
    attach(i, "stable", 4, "0.28.0", digest);
    add("2 up to date, directive for the running version", i, std::nullopt, {D::StayCurrent, 4});
  }
  {
    // While the offer says up to date, a bad signature raises no alarm, and a valid directive for
    // 0.29.0 neither installs nor reports its revision.
    UpdateInfo i = offer(true, "0.29.0", digest);
    attach(i, "stable", 4, "0.29.0", digest, false, true);
    add("3 up to date, bad signature", i, std::nullopt, {D::StayCurrent});
    UpdateInfo j = offer(true, "0.29.0", digest);
    attach(j, "stable", 4, "0.29.0", digest);
    add("3 up to date, accepted directive", j, std::nullopt, {D::StayCurrent});
  }
  // 4-7: not up to date, no directive.
  add("4 stored floor 0 known", offer(false, "0.29.0", digest), 0, {D::StayCurrent});
  add("4 stored floor 5 known", offer(false, "0.29.0", digest), 5, {D::StayCurrent});
  add("5 latest absent", offer(false, std::nullopt, digest), std::nullopt, {D::StayCurrent});
  // With neither floor nor directive, the version comparison alone decides: 0.28.1 is newer than
  // the running 0.28.0.
  add("6 newer latest", offer(false, "0.28.1", digest), std::nullopt, {D::Install});
  add("7 same latest", offer(false, "0.28.0", digest), std::nullopt, {D::StayCurrent});
  add("7 older latest", offer(false, "0.27.9", digest), std::nullopt, {D::StayCurrent});
  {
    // Half a pair, either directive or signature, is treated like none. The decision falls back to
    // comparing versions, so it carries no revision.
    UpdateInfo i = offer(false, "0.28.1", digest);
    i.directive = Directive{"stable", 3, "0.28.1", digest, false, ""};
    add("signature missing counts as no directive", i, std::nullopt, {D::Install});
    UpdateInfo j = offer(false, "0.28.1", digest);
    j.directiveSignature = "abc";
    add("directive missing counts as no directive", j, std::nullopt, {D::Install});
  }
  // 8-12: not up to date, with a directive.
  {
    UpdateInfo i = offer(false, "0.29.0", digest);
    attach(i, "stable", 4, "0.29.0", digest, false, true);
    add("8 bad signature", i, std::nullopt, {D::BadSignature});
  }
  {
    // These directives are correctly signed but do not apply: wrong channel, revision 6 under
    // floor 7, or the older 0.27.0 without the rollback flag. They end quietly as StayCurrent,
    // with no revision reported.
    UpdateInfo i = offer(false, "0.29.0", digest);
    attach(i, "beta", 4, "0.29.0", digest);
    add("9 other channel", i, std::nullopt, {D::StayCurrent});
    UpdateInfo j = offer(false, "0.29.0", digest);
    attach(j, "stable", 6, "0.29.0", digest);
    add("9 below the stored floor", j, 7, {D::StayCurrent});
    UpdateInfo k = offer(false, "0.27.0", digest);
    attach(k, "stable", 8, "0.27.0", digest);
    add("9 downgrade without rollback", k, std::nullopt, {D::StayCurrent});
  }
  {
    // The directive's target decides, not the offer's latest: 0.29.0 is on offer, but the target
    // 0.28.0 is already running.
    UpdateInfo i = offer(false, "0.29.0", digest);
    attach(i, "stable", 9, "0.28.0", digest);
    add("10 target is the running version", i, std::nullopt, {D::StayCurrent, 9});
  }
  {
    // The floor is inclusive, so a directive whose revision was already recorded can still be
    // installed.
    UpdateInfo i = offer(false, "0.29.0", digest);
    attach(i, "stable", 7, "0.29.0", digest);
    add("11 revision equal to the floor", i, 7, {D::Install, 7});
    UpdateInfo j = offer(false, "0.29.0", digest);
    attach(j, "stable", 7, "0.29.0", upper(digest));
    add("11 upper-case target digest", j, std::nullopt, {D::Install, 7});
    // Same versions as the refused downgrade under rule 9; only the rollback flag differs.
    UpdateInfo k = offer(false, "0.27.0", digest);
    attach(k, "stable", 8, "0.27.0", digest, true);
    add("11 rollback", k, std::nullopt, {D::Install, 8});
  }
  {
    // An accepted directive must also match the offer's version and digest. The version is
    // compared as exact text, so a trailing space is enough to fail, and an absent value never
    // matches. The version reported is the directive's target, as the rows with a spoiled or
    // absent latest show.
    UpdateInfo i = offer(false, "0.28.1 ", digest);
    attach(i, "stable", 7, "0.28.1", digest);
    add("12 latest with a trailing space", i, std::nullopt, {D::Mismatch, std::nullopt, "0.28.1"});
    UpdateInfo j = offer(false, "0.28.1", "ff" + digest.substr(2));
    attach(j, "stable", 7, "0.28.1", digest);
    add("12 other digest", j, std::nullopt, {D::Mismatch, std::nullopt, "0.28.1"});
    UpdateInfo k = offer(false, "0.28.1", std::nullopt);
    attach(k, "stable", 7, "0.28.1", digest);
    add("12 digest absent", k, std::nullopt, {D::Mismatch, std::nullopt, "0.28.1"});
    UpdateInfo l = offer(false, std::nullopt, digest);
    attach(l, "stable", 7, "0.28.1", digest);
    add("12 latest absent", l, std::nullopt, {D::Mismatch, std::nullopt, "0.28.1"});
  }
  for (const Row& row : rows) EXPECT_EQ(decide(row.info, row.floor), row.decision) << row.name;
}

// An empty public key makes verification fail instead of skipping it. The same offer marked up to
// date gives StayCurrent, because a bad signature is not reported in that case.
TEST_F(DirectiveDecision, AnUnusableKeyIsABadSignature) {
  UpdateInfo i = offer(false, "0.29.0", digest);
  attach(i, "stable", 4, "0.29.0", digest);
  EXPECT_EQ(check_update_directive(i, "stable", "0.28.0", std::nullopt, "").kind, DecisionKind::BadSignature);
  i.upToDate = true;
  EXPECT_EQ(check_update_directive(i, "stable", "0.28.0", std::nullopt, "").kind, DecisionKind::StayCurrent);
}

// Several calls break more than one rule at once, to fix which verdict comes first: signature,
// then channel, then floor. The last two arguments are both floors and either may be absent.
TEST_F(DirectiveDecision, VerdictsInOrder) {
  Directive d{"stable", 6, "0.29.0", digest, false, ""};
  const std::string sig = test::sign_directive(key, "stable", 6, "0.29.0", digest).signature;
  const std::string pk = key.public_base64();
  EXPECT_EQ(evaluate_directive(d, sig, pk, "stable", "0.28.0", 7, std::nullopt).kind, VerdictKind::BelowFloor);
  EXPECT_EQ(evaluate_directive(d, sig, pk, "stable", "0.28.0", 2, 7).kind, VerdictKind::BelowFloor);  // the larger
  // Revision 6 against floor 6 passes; only a smaller revision is below the floor.
  EXPECT_EQ(evaluate_directive(d, sig, pk, "stable", "0.28.0", std::nullopt, 6).kind, VerdictKind::Accepted);
  // The floor of 7 would refuse this too, but the channel is checked first, and "Stable" is not
  // "stable".
  EXPECT_EQ(evaluate_directive(d, sig, pk, "Stable", "0.28.0", 7, std::nullopt).kind, VerdictKind::OtherChannel);
  // Signature, channel and floor are all wrong here, and the signature is the one reported.
  EXPECT_EQ(evaluate_directive(d, "", pk, "beta", "0.28.0", 7, std::nullopt).kind, VerdictKind::BadSignature);
  EXPECT_EQ(evaluate_directive(d, sig, pk, "stable", "0.29.0", std::nullopt, std::nullopt),
            (DirectiveVerdict{VerdictKind::SameVersion, 6}));
  EXPECT_EQ(evaluate_directive(d, sig, pk, "stable", "0.28.9", std::nullopt, std::nullopt),
            (DirectiveVerdict{VerdictKind::Accepted, 6, "0.29.0", false}));
}

}  // namespace
}  // namespace zorvik
