// The signed update directive and the per-channel revision floors: whether an
// offered release is installed, ignored or refused.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/update/records.h"
#include "core/update/state.h"
#include "core/update/update_error.h"

namespace zorvik {

// The floors built into the program: no channel has one.
inline constexpr std::string_view kBuiltinDirectiveFloor = "zorvik-directive-floor:v1;beta=0;stable=0;end";

enum class VerdictKind { BadSignature, OtherChannel, BelowFloor, Downgrade, SameVersion, Accepted };
struct DirectiveVerdict {
  VerdictKind kind = VerdictKind::BadSignature;
  uint64_t revision = 0;  // SameVersion, Accepted
  std::string target;     // Accepted
  bool rollback = false;  // Accepted
  bool operator==(const DirectiveVerdict&) const = default;
};

enum class DecisionKind { StayCurrent, Install, BadSignature, Mismatch };
struct UpdateDecision {
  DecisionKind kind = DecisionKind::StayCurrent;
  std::optional<uint64_t> revision;  // StayCurrent, Install
  std::string target;                // Mismatch
  bool operator==(const UpdateDecision&) const = default;
};

// "<prefix>:<channel>:<revision>:<target>:<targetSha256 lower-cased>:<0|1>";
// the prefix is the build's directive-signing text unless one is given.
std::string directive_signing_message(const Directive& directive);
std::string directive_signing_message(std::string_view prefix, const Directive& directive);

std::expected<void, UpdateError> verify_directive_signature(const Directive& directive, std::string_view signature,
                                                            std::string_view release_key);

enum class TargetKind { NoChange, Target, RefusedDowngrade };
struct DirectiveTarget {
  TargetKind kind = TargetKind::NoChange;
  std::string target;
  bool rollback = false;
};
DirectiveTarget directive_target(const Directive& directive, std::string_view running);

// The (channel, revision) pairs of a floor text; none when it is invalid.
std::optional<std::vector<std::pair<std::string, uint64_t>>> parse_directive_floor(std::string_view text);
// The first pair of the channel when its revision is not 0.
std::optional<uint64_t> builtin_revision_floor(std::string_view text, std::string_view channel);

std::optional<uint64_t> revision_floor(const UpdateState& state, std::string_view channel);
// Raises (never lowers) the channel's floor, adding the entry when missing.
void raise_revision_floor(UpdateState& state, std::string_view channel, uint64_t revision);

DirectiveVerdict evaluate_directive(const Directive& directive, std::string_view signature,
                                    std::string_view release_key, std::string_view channel, std::string_view running,
                                    std::optional<uint64_t> stored_floor, std::optional<uint64_t> builtin_floor);

// The decision of one check cycle, from the reply and the channel's floors.
UpdateDecision check_update_directive(const UpdateInfo& info, std::string_view channel, std::string_view running,
                                      std::optional<uint64_t> stored_floor, std::string_view release_key);

}  // namespace zorvik
