/*
 * Binds four configurable keys and two food shortcuts and routes their presses. Key texts come
 * from the settings through get_hotkey, pass as a set through apply_hotkeys, and leave shortcut
 * ids or a mouse button number in App. Presses return by id to on_global_shortcut or by button
 * name to on_voice_mouse_button, which compare them with that state. Registration changes hold
 * hotkeys_mutex, so applying the set and switching the food pair cannot interleave.
 */
#include "app/hotkeys.h"

#include "app/commands/isle.h"
#include "app/overlays.h"
#include "app/settings.h"

namespace zorvik {

namespace {

struct RoleInfo {
  std::string_view settings_key;
  std::string_view fallback;
  std::string_view prefix;
  std::string_view middle;
};

RoleInfo info(HotkeyRole role) {
  switch (role) {
    case HotkeyRole::Ptt: return {"pttKey", kDefaultPttKey, "Can't use ", " as push-to-talk: "};
    case HotkeyRole::Map: return {"mapKey", kDefaultMapKey, "Can't use ", " for the map: "};
    case HotkeyRole::Phone: return {"phoneKey", kDefaultPhoneKey, "Không dùng được ", " cho điện thoại: "};
    case HotkeyRole::Voice: return {"voiceKey", kDefaultVoiceKey, "Không dùng được ", " cho voice: "};
  }
  // Reached only by a value outside the four enumerators; every field is then empty.
  return {};
}

// For Ptt, key F9 and cause "busy", the text reads: Can't use "F9" as push-to-talk: busy
std::string key_error(HotkeyRole role, std::string_view key, std::string_view cause) {
  const RoleInfo r = info(role);
  return std::string(r.prefix) + "\"" + std::string(key) + "\"" + std::string(r.middle) + std::string(cause);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded; bytes of non-ASCII characters must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// 1 middle, 2 first side button, 3 second side button; 0 for a keyboard key.
uint32_t mouse_button_of(std::string_view key) {
  // Settings may spell a button in any ASCII case, so "mouse4" gives 2; mouse_button_name turns
  // the number back into the one spelling that events are compared with.
  if (equal_ignoring_ascii_case(key, "MouseMiddle")) return 1;
  if (equal_ignoring_ascii_case(key, "Mouse4")) return 2;
  if (equal_ignoring_ascii_case(key, "Mouse5")) return 3;
  return 0;
}

std::string_view mouse_button_name(uint32_t button) {
  switch (button) {
    case 1: return "MouseMiddle";
    case 2: return "Mouse4";
    case 3: return "Mouse5";
    default: return {};
  }
}

}  // namespace

std::string get_hotkey(App& app, HotkeyRole role) {
  const nlohmann::json settings = load_settings(app.settings_file());
  const RoleInfo r = info(role);
  auto it = settings.find(r.settings_key);
  // An empty string is still a string and is returned as saved, without the default.
  if (it != settings.end() && it->is_string()) return it->get<std::string>();
  return std::string(r.fallback);
}

bool hotkeys_clash(std::string_view a, bool a_on, std::string_view b, bool b_on) {
  return a_on && b_on && equal_ignoring_ascii_case(a, b);
}

std::optional<std::string> apply_hotkeys(App& app, const std::string& ptt, const std::string& map,
                                         const std::string& phone, const std::string& voice) {
  std::lock_guard serial(app.hotkeys_mutex);
  const Features features = current_features(app);
  // A failed release ends the attempt before any stored id is cleared, so the ids still describe
  // shortcuts that may remain registered.
  if (auto released = app.shortcuts.unregister_all(); !released) return released.error();
  // The release took the food pair too; with its ids cleared, the next set_food_hotkeys call with
  // `on` registers it again.
  app.food_hotkeys.lock()->ids.reset();
  app.map_hotkey.lock()->id.reset();
  app.phone_hotkey.lock()->id.reset();
  app.voice_hotkey.lock()->id.reset();

  // Map, phone and voice texts must be valid even while their switches are off; a bad one returns
  // before anything is registered.
  auto map_shortcut = platform::parse_shortcut(map);
  if (!map_shortcut) return key_error(HotkeyRole::Map, map, map_shortcut.error());
  auto phone_shortcut = platform::parse_shortcut(phone);
  if (!phone_shortcut) return key_error(HotkeyRole::Phone, phone, phone_shortcut.error());
  const uint32_t voice_button = mouse_button_of(voice);
  std::optional<platform::Shortcut> voice_shortcut;
  if (voice_button == 0) {
    auto parsed = platform::parse_shortcut(voice);
    if (!parsed) return key_error(HotkeyRole::Voice, voice, parsed.error());
    voice_shortcut = *parsed;
  }
  app.voice_mouse_button = 0;

  // A key whose switch is off cannot clash: with the map off, Alt+M may be saved for both map and
  // phone.
  if (hotkeys_clash(map, features.map, ptt, features.radio) ||
      hotkeys_clash(phone, features.phone, ptt, features.radio) ||
      hotkeys_clash(phone, features.phone, map, features.map))
    return std::string(kKeysClash);
  if (hotkeys_clash(voice, features.voice, ptt, features.radio) ||
      hotkeys_clash(voice, features.voice, map, features.map) ||
      hotkeys_clash(voice, features.voice, phone, features.phone))
    return std::string(kVoiceKeyClash);

  // From here a refusal no longer stops the rest. If map and voice are both refused, the map's
  // text is returned and the other keys stay registered.
  std::optional<std::string> first_error;
  auto note = [&first_error](std::string text) {
    if (!first_error) first_error = std::move(text);
  };
  // No id is kept for push-to-talk: on_global_shortcut takes an id it cannot match as this key.
  if (features.radio) {
    if (auto r = platform::register_shortcut_text(app.shortcuts, ptt); !r) note(key_error(HotkeyRole::Ptt, ptt, r.error()));
  }
  if (features.map) {
    // The id is stored only after success, so a refused key leaves it empty and matches no press.
    if (auto r = app.shortcuts.register_shortcut(*map_shortcut); r)
      app.map_hotkey.lock()->id = map_shortcut->id;
    else
      note(key_error(HotkeyRole::Map, map, r.error()));
  }
  if (features.phone) {
    if (auto r = app.shortcuts.register_shortcut(*phone_shortcut); r)
      app.phone_hotkey.lock()->id = phone_shortcut->id;
    else
      note(key_error(HotkeyRole::Phone, phone, r.error()));
  }
  if (features.voice) {
    if (voice_shortcut) {
      if (auto r = app.shortcuts.register_shortcut(*voice_shortcut); r)
        app.voice_hotkey.lock()->id = voice_shortcut->id;
      else
        note(key_error(HotkeyRole::Voice, voice, r.error()));
    } else {
      app.voice_mouse_button = voice_button;
      // The callback looks up voice_mouse_button at each event, so one set earlier ignores clicks
      // once that number is 0.
      app.mouse_hook.set_voice_mouse_callback(
          [gate = app.hook_gate, handle = &app](std::string_view button, bool pressed) {
            return gate->pass([&] { return on_voice_mouse_button(*handle, button, pressed); }, false);
          });
    }
  }
  return first_error;
}

void apply_saved_hotkeys(App& app) {
  const std::string ptt = get_hotkey(app, HotkeyRole::Ptt);
  const std::string map = get_hotkey(app, HotkeyRole::Map);
  const std::string phone = get_hotkey(app, HotkeyRole::Phone);
  const std::string voice = get_hotkey(app, HotkeyRole::Voice);
  // An empty result means success. Otherwise the defaults are applied but not saved, so the
  // settings keep the member's texts.
  if (!apply_hotkeys(app, ptt, map, phone, voice)) return;
  (void)apply_hotkeys(app, std::string(kDefaultPttKey), std::string(kDefaultMapKey), std::string(kDefaultPhoneKey),
                      std::string(kDefaultVoiceKey));
}

std::optional<std::string> set_hotkey(App& app, HotkeyRole role, const std::string& key) {
  std::string keys[4] = {get_hotkey(app, HotkeyRole::Ptt), get_hotkey(app, HotkeyRole::Map),
                         get_hotkey(app, HotkeyRole::Phone), get_hotkey(app, HotkeyRole::Voice)};
  // The array follows the enumerator order: Phone is 2 and replaces keys[2].
  keys[static_cast<int>(role)] = key;
  if (auto error = apply_hotkeys(app, keys[0], keys[1], keys[2], keys[3])) {
    // The failed attempt may have released the old keys and registered some new ones. Nothing has
    // been saved yet, so this still reads the old set.
    apply_saved_hotkeys(app);
    return error;
  }
  save_settings(app.settings_file(), info(role).settings_key, key);
  return std::nullopt;
}

bool on_voice_mouse_button(App& app, std::string_view button, bool pressed) {
  const uint32_t voice = app.voice_mouse_button.load();
  if (voice == 0) return false;
  if (button != mouse_button_name(voice)) return false;
  app.events.emit_to("main", "voice-key", pressed ? "true" : "false");
  return true;
}

void set_food_hotkeys(App& app, bool on) {
  std::lock_guard serial(app.hotkeys_mutex);
  const bool registered = app.food_hotkeys.lock()->ids.has_value();
  if (on && !registered) {
    auto next = platform::parse_shortcut(kFoodNextKey);
    auto prev = platform::parse_shortcut(kFoodPrevKey);
    if (!next || !prev) return;
    const bool next_ok = app.shortcuts.register_shortcut(*next).has_value();
    // The second key is tried only after the first succeeds, so the pair ends up registered whole
    // or not at all.
    const bool prev_ok = next_ok && app.shortcuts.register_shortcut(*prev).has_value();
    if (prev_ok) {
      app.food_hotkeys.lock()->ids = std::make_pair(next->id, prev->id);
    } else if (next_ok) {
      // Only what this call registered is released: a refused one may be the
      // member's own key (Alt+ArrowLeft as the map key, say), which must stay.
      (void)app.shortcuts.unregister_shortcut(*next);
    }
  } else if (!on && registered) {
    app.food_hotkeys.lock()->ids.reset();
    auto next = platform::parse_shortcut(kFoodNextKey);
    auto prev = platform::parse_shortcut(kFoodPrevKey);
    if (next) (void)app.shortcuts.unregister_shortcut(*next);
    if (prev) (void)app.shortcuts.unregister_shortcut(*prev);
  }
}

void on_global_shortcut(App& app, uint32_t id, bool pressed) {
  const auto food = app.food_hotkeys.lock()->ids;
  if (food && (id == food->first || id == food->second)) {
    // A release is consumed without action; falling through would send it out as push-to-talk.
    if (pressed) food_hotkey_action(app, id == food->first ? "next" : "prev");
    return;
  }
  // An empty id equals no number, so an unregistered role is skipped. Voice reports press and
  // release, while phone and map act on the press alone.
  if (app.voice_hotkey.lock()->id == id) {
    app.events.emit_to("main", "voice-key", pressed ? "true" : "false");
    return;
  }
  if (app.phone_hotkey.lock()->id == id) {
    if (pressed) app.events.emit_to("phone", "phone-hotkey", "null");
    return;
  }
  if (app.map_hotkey.lock()->id == id) {
    if (pressed) map_toggle(app);
    return;
  }
  // What is left is push-to-talk, and its release must be sent as well so that pages learn when
  // the key goes up.
  app.events.emit("ptt", pressed ? "true" : "false");
}

}  // namespace zorvik
