/*
 * Lets pages read and change the hotkeys and control the overlays through commands that are all
 * answered at once. The key commands come from two factories that bind a role to a shared body, so
 * the roles differ only in their table entries. The others read their flags, if they take any,
 * call the overlay function and answer null.
 */
#include "app/commands/overlays.h"

#include "app/hotkeys.h"
#include "app/overlays.h"

namespace zorvik {

namespace {

// The role is captured by copy, since the returned function runs long after registration.
CommandFn key_getter(HotkeyRole role) {
  return [role](App& app, const Call&) -> CommandResult { return nlohmann::json(get_hotkey(app, role)); };
}

CommandFn key_setter(HotkeyRole role) {
  // The return type is spelled out because the body returns both std::unexpected and nullptr, from
  // which no single type can be deduced.
  return [role](App& app, const Call& call) -> CommandResult {
    auto key = take_arg<std::string>(call, "key");
    if (!key) return std::unexpected(key.error());
    // set_hotkey works the other way round from take_arg: a value means failure and holds the
    // error text, none means success.
    if (auto error = set_hotkey(app, role, *key)) return std::unexpected(std::move(*error));
    return nullptr;
  };
}

CommandResult phone_show_command(App& app, const Call& call) {
  auto visible = take_arg<bool>(call, "visible");
  if (!visible) return std::unexpected(visible.error());
  // Both flags are read before phone_show runs, so an unreadable `focus` leaves the phone as it
  // was.
  auto focus = take_arg<bool>(call, "focus");
  if (!focus) return std::unexpected(focus.error());
  phone_show(app, *visible, *focus);
  return nullptr;
}

CommandResult isle_hud_edit_command(App& app, const Call& call) {
  auto on = take_arg<bool>(call, "on");
  if (!on) return std::unexpected(on.error());
  isle_hud_edit(app, *on);
  return nullptr;
}

}  // namespace

// A role needs both a get and a set entry here for pages to read and change its key.
void register_overlay_commands(CommandTable& table) {
  table.add("get_ptt_key", CommandKind::AtOnce, key_getter(HotkeyRole::Ptt));
  table.add("get_map_key", CommandKind::AtOnce, key_getter(HotkeyRole::Map));
  table.add("get_phone_key", CommandKind::AtOnce, key_getter(HotkeyRole::Phone));
  table.add("get_voice_key", CommandKind::AtOnce, key_getter(HotkeyRole::Voice));
  table.add("set_ptt_key", CommandKind::AtOnce, key_setter(HotkeyRole::Ptt));
  table.add("set_map_key", CommandKind::AtOnce, key_setter(HotkeyRole::Map));
  table.add("set_phone_key", CommandKind::AtOnce, key_setter(HotkeyRole::Phone));
  table.add("set_voice_key", CommandKind::AtOnce, key_setter(HotkeyRole::Voice));
  table.add("phone_show", CommandKind::AtOnce, phone_show_command);
  table.add("map_toggle", CommandKind::AtOnce, [](App& app, const Call&) -> CommandResult {
    map_toggle(app);
    return nullptr;
  });
  table.add("notify_hide", CommandKind::AtOnce, [](App& app, const Call&) -> CommandResult {
    notify_hide(app);
    return nullptr;
  });
  table.add("isle_hud_edit", CommandKind::AtOnce, isle_hud_edit_command);
}

}  // namespace zorvik
