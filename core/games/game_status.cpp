/*
 * Builds status values and tells which game keys are checked.
 */
#include "core/games/game_status.h"

namespace zorvik {

GameStatus new_game_status(std::string_view state, std::string_view game,
                           std::optional<std::filesystem::path> folder) {
  GameStatus status;
  status.state = std::string(state);
  status.game = std::string(game);
  status.folder = std::move(folder);
  return status;
}

// These are the keys for which hashed_folders returns folders, so both lists must change together.
bool has_file_check(std::string_view game_key) {
  return game_key == "scum" || game_key == "theisle";
}

}  // namespace zorvik
