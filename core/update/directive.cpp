/*
 * Decides what an update reply leads to. check_update_directive is the entry point: without a
 * signed directive it falls back to a plain version comparison, otherwise evaluate_directive
 * checks signature, channel, revision floor and version direction in that order. The resulting
 * verdict is then matched against the release the reply offers. Nothing here stores a floor during
 * a check; the decision carries the revision out, and raise_revision_floor is a separate step on
 * the UpdateState.
 */
#include "core/update/directive.h"

#include <algorithm>

#include "core/update/verify.h"
#include "core/update/version.h"
#include "core/util/crypto.h"
#include "zorvik/build_config.h"

namespace zorvik {

namespace {

constexpr std::string_view kFloorTag = "zorvik-directive-floor:v1;";
constexpr std::string_view kFloorEnd = "end";

// Accepts decimal digits with at most one leading plus, so "+7" gives 7, while "", "+" and "-1"
// give none.
std::optional<uint64_t> read_revision(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap: after 1844674407370955161 a digit 5
    // still fits and gives UINT64_MAX, a digit 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::string directive_signing_message(const Directive& directive) {
  return directive_signing_message(build::kDirectiveSignPrefix, directive);
}

std::string directive_signing_message(std::string_view prefix, const Directive& d) {
  std::string digest = d.targetSha256;
  // The digest's letter case does not affect the signed bytes. Changing the order, separators or
  // case of any part makes existing signatures fail.
  for (char& c : digest)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string text(prefix);
  text.append(":").append(d.channel).append(":").append(std::to_string(d.revision)).append(":");
  text.append(d.target).append(":").append(digest).append(":").append(d.rollback ? "1" : "0");
  return text;
}

std::expected<void, UpdateError> verify_directive_signature(const Directive& directive, std::string_view signature,
                                                            std::string_view release_key) {
  // A key that does not decode is reported apart from a bad signature, which covers undecodable
  // base64, a length other than the 64 bytes of Ed25519, and a failed check.
  auto key = decode_release_key(release_key);
  if (!key) return std::unexpected(UpdateError::no_release_key());
  auto sig = decode_base64_strict(signature);
  if (!sig || sig->size() != 64) return std::unexpected(UpdateError::not_signed());
  const std::string message = directive_signing_message(directive);
  if (!verify_ed25519_strict(*key, as_bytes(message), *sig)) return std::unexpected(UpdateError::not_signed());
  return {};
}

DirectiveTarget directive_target(const Directive& directive, std::string_view running) {
  // The sign gives the direction: positive means the target is newer than the running version. The
  // rollback flag matters only for an older target; on a newer one it is ignored and reported as
  // false.
  const int order = compare_versions(directive.target, running);
  if (order == 0) return {TargetKind::NoChange, {}, false};
  if (order > 0) return {TargetKind::Target, directive.target, false};
  if (directive.rollback) return {TargetKind::Target, directive.target, true};
  return {TargetKind::RefusedDowngrade, {}, false};
}

std::optional<std::vector<std::pair<std::string, uint64_t>>> parse_directive_floor(std::string_view text) {
  if (text.size() < kFloorTag.size() || !text.starts_with(kFloorTag)) return std::nullopt;
  // The combined length is checked so that the tag and the end word cannot overlap, which also
  // keeps the subtraction below from wrapping.
  if (text.size() < kFloorTag.size() + kFloorEnd.size() || !text.ends_with(kFloorEnd)) return std::nullopt;
  std::string_view body = text.substr(kFloorTag.size(), text.size() - kFloorTag.size() - kFloorEnd.size());
  std::vector<std::pair<std::string, uint64_t>> pairs;
  // For "beta=0;stable=0;" this yields two pairs, and the final semicolon leaves an empty body
  // that ends the loop. An empty piece between semicolons has no equals sign and invalidates the
  // whole text.
  while (!body.empty()) {
    const size_t semi = body.find(';');
    const std::string_view piece = body.substr(0, semi);
    body = semi == std::string_view::npos ? std::string_view() : body.substr(semi + 1);
    const size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    auto revision = read_revision(piece.substr(eq + 1));
    if (!revision) return std::nullopt;
    pairs.emplace_back(std::string(piece.substr(0, eq)), *revision);
  }
  return pairs;
}

std::optional<uint64_t> builtin_revision_floor(std::string_view text, std::string_view channel) {
  auto pairs = parse_directive_floor(text);
  if (!pairs) return std::nullopt;
  for (const auto& [name, revision] : *pairs) {
    if (name != channel) continue;
    // Zero means no floor. The search stops at the first matching name, so a later duplicate is
    // not consulted.
    if (revision == 0) return std::nullopt;
    return revision;
  }
  return std::nullopt;
}

std::optional<uint64_t> revision_floor(const UpdateState& state, std::string_view channel) {
  auto it = state.revisions.find(std::string(channel));
  if (it == state.revisions.end()) return std::nullopt;
  return it->second;
}

void raise_revision_floor(UpdateState& state, std::string_view channel, uint64_t revision) {
  // emplace leaves an existing entry untouched, so only then is the larger value taken: 5 raised
  // with 3 stays 5.
  auto [it, added] = state.revisions.emplace(std::string(channel), revision);
  if (!added) it->second = std::max(it->second, revision);
}

DirectiveVerdict evaluate_directive(const Directive& directive, std::string_view signature,
                                    std::string_view release_key, std::string_view channel, std::string_view running,
                                    std::optional<uint64_t> stored_floor, std::optional<uint64_t> builtin_floor) {
  // The signature comes first because every later step relies on fields it covers.
  if (!verify_directive_signature(directive, signature, release_key)) return {VerdictKind::BadSignature};
  if (directive.channel != channel) return {VerdictKind::OtherChannel};
  std::optional<uint64_t> floor = stored_floor;
  // The stricter of the two floors applies: stored 4 and built-in 6 give 6. A revision equal to
  // the floor still passes, so the same directive can be evaluated again on later checks.
  if (builtin_floor) floor = floor ? std::max(*floor, *builtin_floor) : *builtin_floor;
  if (floor && directive.revision < *floor) return {VerdictKind::BelowFloor};
  const DirectiveTarget target = directive_target(directive, running);
  switch (target.kind) {
    case TargetKind::NoChange: return {VerdictKind::SameVersion, directive.revision};
    case TargetKind::Target: return {VerdictKind::Accepted, directive.revision, target.target, target.rollback};
    case TargetKind::RefusedDowngrade: break;
  }
  return {VerdictKind::Downgrade};
}

UpdateDecision check_update_directive(const UpdateInfo& info, std::string_view channel, std::string_view running,
                                      std::optional<uint64_t> stored_floor, std::string_view release_key) {
  const std::optional<uint64_t> builtin = builtin_revision_floor(kBuiltinDirectiveFloor, channel);
  // Both parts are needed; one alone is treated like neither.
  const bool present = info.directive.has_value() && info.directiveSignature.has_value();
  if (!present) {
    if (info.upToDate) return {DecisionKind::StayCurrent};
    // Once the channel has a floor from either source, a reply without a signed directive can no
    // longer cause an install.
    if (builtin || stored_floor) return {DecisionKind::StayCurrent};
    if (!info.latest) return {DecisionKind::StayCurrent};
    if (compare_versions(*info.latest, running) > 0) return {DecisionKind::Install};
    return {DecisionKind::StayCurrent};
  }
  const DirectiveVerdict verdict = evaluate_directive(*info.directive, *info.directiveSignature, release_key, channel,
                                                      running, stored_floor, builtin);
  // The directive is still evaluated when the reply says up to date, because a SameVersion verdict
  // hands its revision to the caller. Other verdicts, a bad signature included, end as StayCurrent
  // without one.
  if (info.upToDate) {
    if (verdict.kind == VerdictKind::SameVersion) return {DecisionKind::StayCurrent, verdict.revision};
    return {DecisionKind::StayCurrent};
  }
  switch (verdict.kind) {
    case VerdictKind::BadSignature: return {DecisionKind::BadSignature};
    case VerdictKind::OtherChannel:
    case VerdictKind::BelowFloor:
    case VerdictKind::Downgrade: return {DecisionKind::StayCurrent};
    case VerdictKind::SameVersion: return {DecisionKind::StayCurrent, verdict.revision};
    case VerdictKind::Accepted: break;
  }
  // The offered version must equal the signed target as text, and its digest must match the signed
  // one; a missing version or digest counts as a mismatch.
  if (info.latest && *info.latest == verdict.target && info.sha256 &&
      digests_equal(*info.sha256, info.directive->targetSha256))
    return {DecisionKind::Install, verdict.revision};
  return {DecisionKind::Mismatch, std::nullopt, verdict.target};
}

}  // namespace zorvik
