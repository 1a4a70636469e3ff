/*
 * Reads the machine's text and hashes it behind the build's prefix, so the same build and text
 * give the same identifier.
 */
#include "core/api/device_id.h"

#include "core/util/crypto.h"
#include "zorvik/build_config.h"

namespace zorvik {

static_assert(std::string_view(build::kDevicePrefix).size() == 7 && std::string_view(build::kDevicePrefix).back() == ':',
              "ZORVIK_DEVICE_PREFIX must be a six-letter word followed by a colon");

std::string device_id_for_machine_text(std::string_view machine_text) {
  std::string text(build::kDevicePrefix);
  text.append(machine_text);
  return sha256_hex(std::string_view(text));
}

std::string compute_device_id(const platform::MachineId& machine) {
  auto text = machine.read_machine_id();
  // Machines whose text cannot be read all share one digest, that of the fallback.
  return device_id_for_machine_text(text ? std::string_view(*text) : kUnknownMachine);
}

}  // namespace zorvik
