// The device identifier sent to the community service: the SHA-256 of a
// fixed prefix followed by the machine's identifier, never the identifier
// itself.
#pragma once

#include <string>
#include <string_view>

#include "platform/machine_id.h"

namespace zorvik {

// Stands in for the machine text when it cannot be read.
inline constexpr std::string_view kUnknownMachine = "unknown-machine";

// 64 lower-case hexadecimal digits; never fails.
std::string compute_device_id(const platform::MachineId& machine);
// The digest of the prefix followed by this machine text.
std::string device_id_for_machine_text(std::string_view machine_text);

}  // namespace zorvik
