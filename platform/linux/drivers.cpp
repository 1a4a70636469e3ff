// Loaded kernel modules from /proc/modules: the first field of each line.
#include "platform/drivers.h"

#include <fstream>
#include <sstream>

#include "utf8_lossy.h"

namespace zorvik::platform {
namespace {

class ModuleListReader final : public DriverLister {
 public:
  explicit ModuleListReader(std::filesystem::path file) : file_(std::move(file)) {}

  std::vector<std::string> list_loaded_drivers() override {
    std::ifstream in(file_);
    std::vector<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string name;
      if (fields >> name) names.push_back(detail::utf8_lossy(name));
    }
    return names;
  }

 private:
  std::filesystem::path file_;
};

}  // namespace

DriverLister& system_drivers() {
  static ModuleListReader reader("/proc/modules");
  return reader;
}

std::unique_ptr<DriverLister> new_module_list_reader(std::filesystem::path modules_file) {
  return std::make_unique<ModuleListReader>(std::move(modules_file));
}

}  // namespace zorvik::platform
