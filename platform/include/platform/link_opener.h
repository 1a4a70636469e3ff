// Hands an address (https://, steam://, ...) or a file or folder path to the
// desktop, which opens it with the default program for its kind.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zorvik::platform {

class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // Success once the desktop has taken the target; the error is the
  // opener's own description of the failure, shown to the member as it is.
  virtual std::expected<void, std::string> open_link(std::string_view target) = 0;
};

// Windows: the shell's "open" verb. Linux: xdg-open.
std::unique_ptr<LinkOpener> make_system_link_opener();
#ifndef _WIN32
// `program` (a path, or a name looked up on PATH) started with the target as
// its only argument; success once it started.
std::unique_ptr<LinkOpener> make_xdg_link_opener(std::string program);
#endif

}  // namespace zorvik::platform
