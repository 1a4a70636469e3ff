#include "platform/instance_channel.h"

namespace zorvik::platform {

// The GTK shell keeps its single instance on the session bus; the name and
// this channel exist on Windows only.
std::expected<std::vector<unsigned char>, std::string> instance_security_descriptor() {
  return std::unexpected(std::string("not available on this system"));
}

std::expected<std::vector<unsigned char>, std::string> instance_name_security_descriptor() {
  return std::unexpected(std::string("not available on this system"));
}

std::expected<std::unique_ptr<InstanceName>, std::string> take_instance_name(std::string_view) {
  return std::unexpected(std::string("not available on this system"));
}

InstanceHolder instance_name_holder(std::string_view) { return InstanceHolder::Unknown; }

std::expected<std::unique_ptr<InstanceChannel>, std::string> open_instance_channel(
    std::string_view, InstanceChannelLimits, std::function<InstanceVerdict(const InstanceMessage&)>) {
  return std::unexpected(std::string("not available on this system"));
}

InstanceAnswer send_instance_message(std::string_view, uint32_t, std::string_view, std::chrono::milliseconds) {
  return InstanceAnswer::NoReceiver;
}

}  // namespace zorvik::platform
