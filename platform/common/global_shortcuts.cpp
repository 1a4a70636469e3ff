// The shortcut text syntax and the key table shared by both systems.
#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/global_shortcuts.h"

namespace zorvik::platform {
namespace {

// One key with its accepted spellings. Its position in the table is the key number a Shortcut
// stores.
struct KeyEntry {
  ShortcutKey key;
  std::vector<std::string> names;  // upper case: the code name and its short forms
};

// Changes ASCII letters only, independent of the locale; other bytes pass through, so UTF-8 text
// stays intact.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Built once, on the first call, and constant afterwards. Key numbers are indexes into it, so
// inserting or reordering entries changes the numbers and the shortcut ids made from them.
const std::vector<KeyEntry>& key_table() {
  static const std::vector<KeyEntry> table = [] {
    std::vector<KeyEntry> t;
    // The code names are kept as static strings: ShortcutKey holds views.
    static std::deque<std::string> generated;  // a deque never moves its elements
    auto add = [&t](std::string_view code, uint16_t vk, uint32_t keysym, std::vector<std::string> aliases = {}) {
      // The upper-case code name always comes first among the names, so the full code is accepted
      // even without aliases.
      KeyEntry e{{code, vk, keysym}, {upper(code)}};
      for (auto& a : aliases) e.names.push_back(upper(a));
      t.push_back(std::move(e));
    };
    // Returns a view of the stored copy. In a vector, growth could move short strings, whose
    // characters may sit inside the object, and leave earlier views dangling.
    auto generated_name = [](std::string text) -> std::string_view {
      generated.push_back(std::move(text));
      return generated.back();
    };
    for (int i = 0; i < 26; ++i) {
      const char letter = static_cast<char>('A' + i);
      // Both codes follow the alphabet: i = 10 gives "KeyK" with virtual key 0x4B, keysym 0x6B
      // (lower-case k) and the alias "K".
      add(generated_name(std::string("Key") + letter), static_cast<uint16_t>(0x41 + i), static_cast<uint32_t>(0x61 + i),
          {std::string(1, letter)});
    }
    for (int i = 0; i < 10; ++i) {
      const char digit = static_cast<char>('0' + i);
      add(generated_name(std::string("Digit") + digit), static_cast<uint16_t>(0x30 + i), static_cast<uint32_t>(0x30 + i),
          {std::string(1, digit)});
    }
    add("Backquote", 0xC0, 0x60, {"`"});
    add("Backslash", 0xDC, 0x5C, {"\\"});
    add("BracketLeft", 0xDB, 0x5B, {"["});
    add("BracketRight", 0xDD, 0x5D, {"]"});
    add("Comma", 0xBC, 0x2C, {","});
    add("Equal", 0xBB, 0x3D, {"="});
    add("Minus", 0xBD, 0x2D, {"-"});
    add("Period", 0xBE, 0x2E, {"."});
    add("Quote", 0xDE, 0x27, {"'"});
    add("Semicolon", 0xBA, 0x3B, {";"});
    add("Slash", 0xBF, 0x2F, {"/"});
    add("Backspace", 0x08, 0xFF08);
    add("CapsLock", 0x14, 0xFFE5);
    add("Enter", 0x0D, 0xFF0D);
    add("Space", 0x20, 0x20);
    add("Tab", 0x09, 0xFF09);
    add("Delete", 0x2E, 0xFFFF);
    add("End", 0x23, 0xFF57);
    add("Home", 0x24, 0xFF50);
    add("Insert", 0x2D, 0xFF63);
    add("PageDown", 0x22, 0xFF56);
    add("PageUp", 0x21, 0xFF55);
    add("NumLock", 0x90, 0xFF7F);
    add("PrintScreen", 0x2C, 0xFF61);
    add("ScrollLock", 0x91, 0xFF14);
    add("Escape", 0x1B, 0xFF1B, {"ESC"});
    add("Pause", 0x13, 0xFF13, {"PAUSEBREAK"});
    add("ArrowUp", 0x26, 0xFF52, {"UP"});
    add("ArrowDown", 0x28, 0xFF54, {"DOWN"});
    add("ArrowLeft", 0x25, 0xFF51, {"LEFT"});
    add("ArrowRight", 0x27, 0xFF53, {"RIGHT"});
    for (int i = 0; i < 10; ++i)
      add(generated_name("Numpad" + std::to_string(i)), static_cast<uint16_t>(0x60 + i),
          static_cast<uint32_t>(0xFFB0 + i), {"NUM" + std::to_string(i)});
    add("NumpadAdd", 0x6B, 0xFFAB, {"NUMADD", "NUMPLUS", "NUMPADPLUS"});
    add("NumpadDecimal", 0x6E, 0xFFAE, {"NUMDECIMAL"});
    add("NumpadDivide", 0x6F, 0xFFAF, {"NUMDIVIDE"});
    add("NumpadEnter", 0x0D, 0xFF8D, {"NUMENTER"});  // Windows has one virtual key for both Enter keys
    add("NumpadEqual", 0x92, 0xFFBD, {"NUMEQUAL"});
    add("NumpadMultiply", 0x6A, 0xFFAA, {"NUMMULTIPLY"});
    add("NumpadSubtract", 0x6D, 0xFFAD, {"NUMSUBTRACT"});
    // Counts from 1, hence the - 1: F5 gets virtual key 0x74 and keysym 0xFFC2.
    for (int i = 1; i <= 24; ++i)
      add(generated_name("F" + std::to_string(i)), static_cast<uint16_t>(0x70 + i - 1),
          static_cast<uint32_t>(0xFFBE + i - 1));
    // Entries may share a value on one system and differ on the other: this one has the virtual
    // key of MediaPause and the keysym of MediaPlay.
    add("MediaPlayPause", 0xB3, 0x1008FF14);
    add("MediaPlay", 0xFA, 0x1008FF14);
    add("MediaPause", 0xB3, 0x1008FF31);
    add("MediaStop", 0xB2, 0x1008FF15);
    add("MediaTrackNext", 0xB0, 0x1008FF17);
    add("MediaTrackPrevious", 0xB1, 0x1008FF16);
    add("AudioVolumeDown", 0xAE, 0x1008FF11, {"VOLUMEDOWN"});
    add("AudioVolumeMute", 0xAD, 0x1008FF12, {"VOLUMEMUTE"});
    add("AudioVolumeUp", 0xAF, 0x1008FF13, {"VOLUMEUP"});
    return t;
  }();
  return table;
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Returns the table index of the first entry with this name, ignoring ASCII case. The message
// quotes the piece as the user typed it.
std::expected<uint16_t, std::string> parse_key(std::string_view piece) {
  const std::string name = upper(piece);
  const auto& table = key_table();
  for (size_t i = 0; i < table.size(); ++i)
    if (std::find(table[i].names.begin(), table[i].names.end(), name) != table[i].names.end())
      return static_cast<uint16_t>(i);
  return std::unexpected("Couldn't recognize \"" + std::string(piece) +
                         "\" as a valid key for hotkey, if you feel like it should be, please report this to " +
                         std::string(kShortcutIssueAddress));
}

// Expects an upper-case name; 0 means it is no modifier, and parse_shortcut then tries it as a
// key.
uint32_t modifier_of(const std::string& name) {
  if (name == "ALT" || name == "OPTION") return kModAlt;
  if (name == "CONTROL" || name == "CTRL" || name == "CMDORCTRL" || name == "CMDORCONTROL" ||
      name == "COMMANDORCTRL" || name == "COMMANDORCONTROL")
    return kModControl;
  if (name == "SHIFT") return kModShift;
  if (name == "SUPER" || name == "CMD" || name == "COMMAND") return kModSuper;
  return 0;
}

// The id packs both parts: the key fills the low 16 bits and the modifiers sit above it. K has
// index 10, so modifiers m give (m << 16) | 10, and equal combinations get equal ids.
Shortcut make_shortcut(uint32_t modifiers, uint16_t key) {
  return Shortcut{modifiers, key, (modifiers << 16) | key};
}

}  // namespace

// The reference points into the static table and stays valid; at() throws for a key number outside
// it.
const ShortcutKey& Shortcut::key_info() const { return key_table().at(key).key; }

std::expected<Shortcut, std::string> parse_shortcut(std::string_view text) {
  // Without a plus the whole text must be one key name. It is not trimmed, and a modifier alone,
  // such as "Shift", is reported as an unknown key.
  if (text.find('+') == std::string_view::npos) {
    auto key = parse_key(text);
    if (!key) return std::unexpected(key.error());
    return make_shortcut(0, *key);
  }
  const std::string format_error = "Invalid hotkey format: \"" + std::string(text) +
                                   "\", an hotkey should have the modifiers first and only one main key, for "
                                   "example: \"Shift + Alt + K\"";
  // "Shift + Alt + K" takes three rounds: two set modifier bits, the third sets the key, and the
  // missing next plus ends the loop.
  uint32_t modifiers = 0;
  std::optional<uint16_t> key;
  size_t start = 0;
  while (true) {
    const size_t plus = text.find('+', start);
    const std::string_view piece = trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    // Catches "Shift++K" and a trailing plus. It comes before the key check, so "K+" is reported
    // as an empty token, not as a wrong format.
    if (piece.empty()) return std::unexpected("Found empty token while parsing hotkey: " + std::string(text));
    // Nothing may follow the main key, so both "K+Shift" and "A+B" end here.
    if (key) return std::unexpected(format_error);
    if (const uint32_t mod = modifier_of(upper(piece)); mod != 0) {
      // Order and repeats don't matter: "Shift+Shift+K" gives the same shortcut as "Shift+K".
      modifiers |= mod;
    } else {
      auto parsed = parse_key(piece);
      if (!parsed) return std::unexpected(parsed.error());
      key = *parsed;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Reached with modifiers only, as in "Ctrl+Alt".
  if (!key) return std::unexpected(format_error);
  return make_shortcut(modifiers, *key);
}

// The service is asked only once the text has parsed. Errors from either step come back as text,
// and success returns the very shortcut that was registered.
std::expected<Shortcut, std::string> register_shortcut_text(GlobalShortcuts& service, std::string_view text) {
  auto shortcut = parse_shortcut(text);
  if (!shortcut) return std::unexpected(shortcut.error());
  auto registered = service.register_shortcut(*shortcut);
  if (!registered) return std::unexpected(registered.error());
  return *shortcut;
}

}  // namespace zorvik::platform
