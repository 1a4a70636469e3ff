// Linux executables carry no version resource: every answer is (none, none).
#include "platform/file_version.h"

namespace zorvik::platform {
namespace {

class NoVersionResources final : public FileVersionReader {
 public:
  VersionStrings file_version_strings(const std::filesystem::path&) override { return {}; }
};

}  // namespace

FileVersionReader& system_file_versions() {
  static NoVersionResources reader;
  return reader;
}

}  // namespace zorvik::platform
