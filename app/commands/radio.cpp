/*
 * Fetches the radio view and joins a frequency, turning the API's reply or error into a command
 * result. Only the join reads the radio switch here.
 */
#include "app/commands/radio.h"

#include <optional>
#include <string>

#include "app/command_error.h"
#include "app/commands/community.h"
#include "core/api/radio.h"

namespace zorvik {

namespace {

// Taken by value, so the JSON can be moved out instead of copied.
CommandResult answer(std::expected<nlohmann::json, ApiError> reply) {
  if (!reply) return std::unexpected(command_error_text(reply.error()));
  return std::move(*reply);
}

}  // namespace

CommandResult radio_info(App& app, const Call&) { return answer(api_radio_info(borrow_client(app))); }

CommandResult radio_join(App& app, const Call& call) {
  auto frequency = take_arg<std::string>(call, "frequency");
  if (!frequency) return std::unexpected(frequency.error());
  // Stays empty while the switch is off, so one value carries both the permission and the client
  // past the end of the lock.
  std::optional<ApiClient> client;
  {
    auto inner = app.inner->lock();
    // The switch is read once; a later change does not stop this join.
    if (inner->feature_switches.radio) client = inner->client;
  }
  if (!client) return std::unexpected(std::string(kRadioOff));
  return answer(api_radio_join(*client, *frequency));
}

void register_radio_commands(CommandTable& table) {
  table.add("radio_info", CommandKind::Task, radio_info);
  table.add("radio_join", CommandKind::Task, radio_join);
}

}  // namespace zorvik
