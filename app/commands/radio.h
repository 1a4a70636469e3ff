// The radio commands: the radio view, and joining a frequency while the
// radio switch is on.
#pragma once

#include <string_view>

#include "app/dispatch.h"
#include "app/state.h"

namespace zorvik {

inline constexpr std::string_view kRadioOff = "Bộ đàm trên launcher đang tạm tắt.";

CommandResult radio_info(App& app, const Call& call);
CommandResult radio_join(App& app, const Call& call);  // `frequency`: text

void register_radio_commands(CommandTable& table);

}  // namespace zorvik
