// The loaded kernel drivers.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zorvik::platform {

class DriverLister {
 public:
  virtual ~DriverLister() = default;
  // Base file names of the loaded drivers in the order the system lists
  // them; empty when the list cannot be read.
  virtual std::vector<std::string> list_loaded_drivers() = 0;
};

DriverLister& system_drivers();

#if defined(__linux__)
// The kernel modules named in a file of the /proc/modules format, in its
// order (system_drivers() reads /proc/modules itself).
std::unique_ptr<DriverLister> new_module_list_reader(std::filesystem::path modules_file);
#endif

}  // namespace zorvik::platform
