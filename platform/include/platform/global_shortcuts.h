// System-wide keyboard shortcuts: the shortcut text syntax of the hotkey
// settings, and the service that registers shortcuts for this application
// alone and reports each press and release with the shortcut's identifier.
//
// Windows: RegisterHotKey on a thread of the service's own with its message
// loop. Linux: key grabs on the X11 root window (no X display: every
// registration fails).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zorvik::platform {

// Modifier bits (the values RegisterHotKey takes).
inline constexpr uint32_t kModAlt = 0x1;
inline constexpr uint32_t kModControl = 0x2;
inline constexpr uint32_t kModShift = 0x4;
inline constexpr uint32_t kModSuper = 0x8;

// One key a shortcut can be made of.
struct ShortcutKey {
  std::string_view code;  // its UI Events `code` name, e.g. "KeyM", "ArrowLeft"
  uint16_t virtual_key;   // Windows virtual-key code
  uint32_t keysym;        // X11 keysym
};

// A parsed shortcut: modifier set and key. `id` is derived from these two
// alone, so two texts naming one shortcut get one identifier.
struct Shortcut {
  uint32_t modifiers = 0;
  uint16_t key = 0;  // index into the key table
  uint32_t id = 0;
  const ShortcutKey& key_info() const;
};

// The address the unrecognised-key text asks the member to report to.
inline constexpr std::string_view kShortcutIssueAddress = "https://launcher.example.invalid/issues";

// Parses a shortcut text: modifiers and one key name joined by "+", names
// compared without regard to letter case; a text without "+" is a key name
// alone, taken untrimmed. Fails with the text of the parse error.
std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);

class GlobalShortcuts {
 public:
  // Told of every press (true) and release (false) of a registered shortcut,
  // on the service's own thread.
  using Handler = std::function<void(uint32_t id, bool pressed)>;

  virtual ~GlobalShortcuts() = default;
  // Releases every shortcut this application registered.
  virtual std::expected<void, std::string> unregister_all() = 0;
  // Fails when the shortcut is taken (by this application or another one).
  virtual std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) = 0;
  virtual std::expected<void, std::string> unregister_shortcut(const Shortcut& shortcut) = 0;
};

// Parses and registers in one step; a parse failure is the registration's
// failure, with the parse error's text.
std::expected<Shortcut, std::string> register_shortcut_text(GlobalShortcuts& service, std::string_view text);

// The system's service; `handler` is told of presses and releases.
std::unique_ptr<GlobalShortcuts> make_system_global_shortcuts(GlobalShortcuts::Handler handler);

}  // namespace zorvik::platform
