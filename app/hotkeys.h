// The member's four system-wide hotkeys (push-to-talk, map, phone, voice)
// kept in the settings file, applied under their feature switches, the two
// food shortcuts of the island overlay, and the handler that turns their
// presses into actions and page events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/state.h"

namespace zorvik {

inline constexpr std::string_view kDefaultPttKey = "CapsLock";
inline constexpr std::string_view kDefaultMapKey = "Alt+M";
inline constexpr std::string_view kDefaultPhoneKey = "Alt+P";
inline constexpr std::string_view kDefaultVoiceKey = "Alt+V";
inline constexpr std::string_view kFoodNextKey = "Alt+ArrowRight";
inline constexpr std::string_view kFoodPrevKey = "Alt+ArrowLeft";

inline constexpr std::string_view kKeysClash = "Phím bấm để nói, bản đồ và điện thoại phải khác nhau.";
inline constexpr std::string_view kVoiceKeyClash = "Phím voice phải khác phím bộ đàm, bản đồ và điện thoại.";

enum class HotkeyRole { Ptt, Map, Phone, Voice };

// The saved key text of a role, or its default when the settings key is
// missing or holds anything but a JSON string.
std::string get_hotkey(App& app, HotkeyRole role);

// Applies a set of four keys: releases every shortcut, checks the texts,
// refuses clashes and registers each key whose switch is on. Nothing on
// success, else the first error text (push-to-talk, map, phone, voice).
std::optional<std::string> apply_hotkeys(App& app, const std::string& ptt, const std::string& map,
                                         const std::string& phone, const std::string& voice);

// The saved set; when it fails, the defaults (whose result is dropped).
void apply_saved_hotkeys(App& app);

// Applies the set with `key` in the role's place and saves it on success;
// on failure applies the saved set again and answers the error text.
std::optional<std::string> set_hotkey(App& app, HotkeyRole role, const std::string& key);

// Both switches on, the same length and equal without regard to ASCII case.
bool hotkeys_clash(std::string_view a, bool a_on, std::string_view b, bool b_on);

// The voice callback of the mouse hook: sends `voice-key` to `main` and
// answers true (swallow) only for the button that is the voice key.
bool on_voice_mouse_button(App& app, std::string_view button, bool pressed);

// Registers the two food shortcuts when `on` and they are not registered;
// releases them when not `on` and they are.
void set_food_hotkeys(App& app, bool on);

// A press or release of a registered shortcut, on the event-loop thread.
void on_global_shortcut(App& app, uint32_t id, bool pressed);

}  // namespace zorvik
