// Reading a registry string value as the machine identifier reads
// MachineGuid; the key is a parameter so tests can use keys of their own.
#pragma once

#include <windows.h>

#include <expected>
#include <string>

#include "platform/machine_id.h"

namespace zorvik::platform::win {

// The value `value` of `root`\`subkey`, opened for reading in the 64-bit
// registry view. Accepts REG_SZ and REG_EXPAND_SZ (not expanded); the text
// goes through machine_text_from_utf16.
std::expected<std::string, MachineIdError> read_machine_text(HKEY root, const std::wstring& subkey,
                                                             const std::wstring& value);

}  // namespace zorvik::platform::win
