/*
 * Turns a stored machine identifier into trimmed UTF-8 and its error values into display text.
 * Both converters keep one order: trailing NULs off, strict decoding, then trimming, which expects
 * well-formed text.
 */
#include "platform/machine_id.h"

#include "platform/unicode.h"

namespace zorvik::platform {

std::string_view machine_id_error_text(MachineIdError error) {
  switch (error) {
    case MachineIdError::Missing: return "machine identifier not found";
    case MachineIdError::Unreadable: return "machine identifier cannot be read";
    case MachineIdError::WrongType: return "machine identifier is not a string value";
    case MachineIdError::InvalidText: return "machine identifier is not valid text";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "machine identifier cannot be read";
}

std::expected<std::string, MachineIdError> machine_text_from_utf16(std::u16string_view raw) {
  while (!raw.empty() && raw.back() == u'\0') raw.remove_suffix(1);
  auto text = unicode::utf16_to_utf8(raw);
  if (!text) return std::unexpected(MachineIdError::InvalidText);
  // Text of nothing but NULs or white space comes out as an empty string, not as an error.
  return std::string(unicode::trim_white_space(*text));
}

std::expected<std::string, MachineIdError> machine_text_from_utf8(std::string_view raw) {
  while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
  if (!unicode::is_valid_utf8(raw)) return std::unexpected(MachineIdError::InvalidText);
  return std::string(unicode::trim_white_space(raw));
}

}  // namespace zorvik::platform
