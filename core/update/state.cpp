/*
 * Keeps the update state in a small JSON file and settles a staged update at start-up. Parsing
 * refuses the whole text for one bad member, and loading then falls back to the empty state, so
 * half-read values do not get out. Saving writes a temporary file first and renames it over the
 * real one. Confirmation works on its own copy of the state, so the caller has to save the result
 * for it to last.
 */
#include "core/update/state.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/games/strict_json.h"
#include "core/util/read_file.h"
#include "core/util/synced_write.h"

namespace zorvik {

namespace {

using nlohmann::json;

// The order is shared with read_member's cases and the array form: index 3 is `pending` in all
// three, so they must change together.
constexpr std::string_view kKeys[] = {"revisions", "active", "lastKnownGood", "pending", "pendingSha256"};

// On failure `out` may already hold earlier entries; the parser then drops the whole state.
bool read_revisions(const json& value, std::map<std::string, uint64_t>& out) {
  if (!value.is_object()) return false;
  for (const auto& [name, revision] : value.items()) {
    auto number = strict_json::read_u64(revision);
    if (!number) return false;
    out[name] = *number;
  }
  return true;
}

// Null ends up like an absent key, while an empty string is kept as a present value.
bool read_text(const json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

bool read_member(UpdateState& state, size_t index, const json& value) {
  switch (index) {
    case 0: return read_revisions(value, state.revisions);
    case 1: return read_text(value, state.active);
    case 2: return read_text(value, state.lastKnownGood);
    case 3: return read_text(value, state.pending);
    case 4: return read_text(value, state.pendingSha256);
  }
  return false;
}

}  // namespace

std::optional<UpdateState> deserialize_update_state(std::string_view text) {
  // A known top-level key twice refuses the file; a channel twice keeps the later.
  auto value = strict_json::parse(text, [](size_t depth, std::string_view key) {
    // Only top-level keys count, so a channel named "active" inside `revisions` does not clash
    // with the real key.
    if (depth != 1) return false;
    for (std::string_view k : kKeys)
      if (k == key) return true;
    return false;
  });
  if (!value) return std::nullopt;
  UpdateState state;
  if (value->is_array()) {
    // A shorter array leaves the remaining members at their defaults: [{}, "1.2.0"] sets only
    // `active`.
    if (value->size() > 5) return std::nullopt;
    for (size_t i = 0; i < value->size(); ++i)
      if (!read_member(state, i, (*value)[i])) return std::nullopt;
    return state;
  }
  if (!value->is_object()) return std::nullopt;
  for (size_t i = 0; i < 5; ++i) {
    auto it = value->find(std::string(kKeys[i]));
    if (it == value->end()) continue;
    if (!read_member(state, i, *it)) return std::nullopt;
  }
  return state;
}

std::string serialize_update_state(const UpdateState& state) {
  // Invalid UTF-8 is written as the replacement character; the library's default handler would
  // throw instead.
  auto quoted = [](const std::string& text) { return json(text).dump(-1, ' ', false, json::error_handler_t::replace); };
  std::string out = "{\n  \"revisions\": ";
  if (state.revisions.empty()) {
    out += "{}";
  } else {
    out += "{";
    bool first = true;
    for (const auto& [name, revision] : state.revisions) {
      out += first ? "\n" : ",\n";
      first = false;
      out += "    " + quoted(name) + ": " + std::to_string(revision);
    }
    out += "\n  }";
  }
  const std::pair<std::string_view, const std::optional<std::string>*> texts[] = {
      {"active", &state.active},
      {"lastKnownGood", &state.lastKnownGood},
      {"pending", &state.pending},
      {"pendingSha256", &state.pendingSha256}};
  for (const auto& [key, value] : texts) {
    // Each text brings its own leading comma, which works because `revisions` always comes before
    // it.
    if (!*value) continue;
    out += ",\n  \"" + std::string(key) + "\": " + quoted(**value);
  }
  out += "\n}";
  return out;
}

UpdateState load_update_state(const std::filesystem::path& path) {
  // Only a regular file of bounded size is read: a FIFO or a device in its
  // place gives the empty state instead of blocking or filling the memory.
  auto text = read_file_bytes(path, kSmallFileBytes);
  if (!text) return {};
  return deserialize_update_state(*text).value_or(UpdateState{});
}

std::filesystem::path update_state_tmp_path(const std::filesystem::path& path) { return path_with_suffix(path, ".tmp"); }

std::expected<void, IoFailure> save_update_state(const std::filesystem::path& path, const UpdateState& state) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(IoFailure::system(ec));
  }
  const auto temp = update_state_tmp_path(path);
  // The data must be on disk before the rename, or a power loss could leave the real name on an
  // incomplete file.
  if (auto written = write_file_synced(temp, serialize_update_state(state)); !written)
    return std::unexpected(IoFailure::system(written.error()));
  // The failure is read from errno, so no call that may change it can come between the two.
  if (rename_path(temp, path) != 0)
    return std::unexpected(IoFailure::system({errno, std::generic_category()}));
  return {};
}

std::pair<UpdateState, PendingOutcome> confirm_pending_update(UpdateState state, std::string_view running,
                                                              bool hash_confirmed) {
  if (!state.pending) {
    // Fills only what is empty: an `active` that differs from the running version is kept.
    if (!state.active) state.active = std::string(running);
    if (!state.lastKnownGood) state.lastKnownGood = std::string(running);
    return {std::move(state), PendingOutcome::NothingPending};
  }
  // With 1.3.0 pending, running 1.3.0 leads to Confirmed or Unverified, while running 1.2.0 falls
  // through to Abandoned, which leaves `active` and `lastKnownGood` as they were.
  if (*state.pending == running) {
    // The pending fields stay, so a later start whose hash is confirmed can still complete the
    // update.
    if (!hash_confirmed) return {std::move(state), PendingOutcome::Unverified};
    state.active = std::string(running);
    state.lastKnownGood = std::string(running);
    state.pending.reset();
    state.pendingSha256.reset();
    return {std::move(state), PendingOutcome::Confirmed};
  }
  state.pending.reset();
  state.pendingSha256.reset();
  return {std::move(state), PendingOutcome::Abandoned};
}

// undo_update_install needs the ".old" file, so call this only once going back is no longer
// wanted.
void remove_update_leftovers(const std::filesystem::path& exe) {
  (void)remove_path(path_with_suffix(exe, ".old"));
  (void)remove_path(path_with_suffix(exe, ".new"));
}

}  // namespace zorvik
