// The identifier of this machine's operating-system installation, from which
// the launcher derives its device identifier. Windows: the registry value
// MachineGuid under HKLM\SOFTWARE\Microsoft\Cryptography (64-bit view);
// Linux: /etc/machine-id.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zorvik::platform {

enum class MachineIdError {
  Missing,      // the key, value or file does not exist
  Unreadable,   // access refused or another read failure
  WrongType,    // the value is not a string (REG_SZ or REG_EXPAND_SZ)
  InvalidText,  // invalid UTF-16 (Windows) or UTF-8 (Linux)
};

std::string_view machine_id_error_text(MachineIdError error);

class MachineId {
 public:
  virtual ~MachineId() = default;
  // The machine text as UTF-8: NUL characters at its end dropped, then white
  // space (Unicode White_Space) removed at both ends.
  virtual std::expected<std::string, MachineIdError> read_machine_id() const = 0;
};

std::unique_ptr<MachineId> make_system_machine_id();
#ifndef _WIN32
// The machine text of `file` (the system's is /etc/machine-id).
std::unique_ptr<MachineId> make_file_machine_id(std::filesystem::path file);
#endif

// The text steps shared by both systems: drop trailing NULs, decode strictly
// (an unpaired surrogate or a malformed sequence is InvalidText), trim Unicode
// white space at both ends.
std::expected<std::string, MachineIdError> machine_text_from_utf16(std::u16string_view raw);
std::expected<std::string, MachineIdError> machine_text_from_utf8(std::string_view raw);

}  // namespace zorvik::platform
