// update-state.json: the active and last good versions, the staged update
// awaiting confirmation and the revision floor of each update channel.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/update/update_error.h"

namespace zorvik {

struct UpdateState {
  std::map<std::string, uint64_t> revisions;  // sorted by channel name, byte order
  std::optional<std::string> active;
  std::optional<std::string> lastKnownGood;
  std::optional<std::string> pending;
  std::optional<std::string> pendingSha256;
  bool operator==(const UpdateState&) const = default;
};

// Reads an object (or an array of up to five values by position). Unknown
// keys are skipped; a known key twice, a revision that is not an unsigned
// 64-bit integer or a text field that is neither a string nor null fails.
std::optional<UpdateState> deserialize_update_state(std::string_view text);
// The indented form: two spaces a level, `revisions` first and always, then
// the four texts that are present; no line break after the last "}".
std::string serialize_update_state(const UpdateState& state);

// Never fails: a missing, unreadable or invalid file gives the empty state.
UpdateState load_update_state(const std::filesystem::path& path);
// Creates the folder, writes "<path>.tmp" durably and renames it over the file.
std::expected<void, IoFailure> save_update_state(const std::filesystem::path& path, const UpdateState& state);
std::filesystem::path update_state_tmp_path(const std::filesystem::path& path);

enum class PendingOutcome { Confirmed, Abandoned, NothingPending, Unverified };

// The start-up confirmation of a staged update, on the state alone.
std::pair<UpdateState, PendingOutcome> confirm_pending_update(UpdateState state, std::string_view running,
                                                              bool hash_confirmed);

// Deletes "<exe>.old", then "<exe>.new"; every failure is ignored.
void remove_update_leftovers(const std::filesystem::path& exe);

}  // namespace zorvik
