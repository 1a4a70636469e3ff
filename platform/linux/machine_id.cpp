/*
 * Reads a machine id from a text file, /etc/machine-id for the system one, and leaves turning the
 * raw bytes into the result to machine_text_from_utf8. A path that does not exist gives Missing,
 * while other open failures and failed reads give Unreadable.
 */
#include "platform/machine_id.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zorvik::platform {
namespace {

class FileMachineId final : public MachineId {
 public:
  explicit FileMachineId(std::filesystem::path file) : file_(std::move(file)) {}

  std::expected<std::string, MachineIdError> read_machine_id() const override {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return std::unexpected(errno == ENOENT || errno == ENOTDIR ? MachineIdError::Missing
                                                                 : MachineIdError::Unreadable);
    }
    std::string text;
    char buffer[512];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {  // EISDIR for a folder, EIO...
        ::close(fd);
        return std::unexpected(MachineIdError::Unreadable);
      }
      // A read may return fewer bytes than asked for, so only zero marks the end of the file.
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return machine_text_from_utf8(text);
  }

 private:
  std::filesystem::path file_;
};

}  // namespace

std::unique_ptr<MachineId> make_file_machine_id(std::filesystem::path file) {
  return std::make_unique<FileMachineId>(std::move(file));
}

std::unique_ptr<MachineId> make_system_machine_id() { return make_file_machine_id("/etc/machine-id"); }

}  // namespace zorvik::platform
