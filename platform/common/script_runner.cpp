/*
 * Builds the PowerShell path under the given system root, or under C:\Windows without one.
 */
#include "platform/script_runner.h"

namespace zorvik::platform {

std::string powershell_path(const std::optional<std::string>& system_root) {
  return system_root.value_or("C:\\Windows") + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
}

}  // namespace zorvik::platform
