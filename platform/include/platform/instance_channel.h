// The channel through which a second start of the program hands its message
// to the program that already runs in this session, and learns whether it
// was taken.
//
// Windows: a named pipe whose name carries the session's id, open to the
// user who runs the program and to no remote client. The receiver asks the
// system for the process at the other end of each connection
// (GetNamedPipeClientProcessId) and refuses one of another session, so a
// sender cannot pass itself off as another process. One message per
// connection: a 4-byte tag and a 4-byte length (little-endian), then the
// bytes; the receiver answers one byte, 1 taken or 0 refused. A message whose
// tag differs or whose length passes the limit is refused unread.
//
// Linux: not available on this system (the GTK shell's single instance runs
// on the session bus).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zorvik::platform {

struct InstanceMessage {
  uint32_t sender_pid = 0;  // as the system reports it
  std::string bytes;
};

struct InstanceChannelLimits {
  uint32_t tag = 0;
  uint32_t max_bytes = 0;
};

// The receiving end; closing it (destroying it) gives up the channel's name
// and waits until a message being handled has been answered.
class InstanceChannel {
 public:
  virtual ~InstanceChannel() = default;
};

// Takes the channel `name` (letters, digits, '.', '-', '_') and hands each
// message that keeps the limits to `on_message`, on a thread of the channel,
// one at a time; its answer goes back to the sender. An error when the name
// is held already (by a program still ending, or by any other) or the system
// refuses the channel.
std::expected<std::unique_ptr<InstanceChannel>, std::string> open_instance_channel(
    std::string_view name, InstanceChannelLimits limits, std::function<bool(const InstanceMessage&)> on_message);

enum class InstanceAnswer { Taken, Refused, NoReceiver };

// Sends `bytes` under `tag` to the channel `name` of this session and waits
// at most `limit` for the answer. Before sending, lets the receiving process
// bring a window to the front. NoReceiver: nobody holds the name, or the
// connection failed before an answer came.
InstanceAnswer send_instance_message(std::string_view name, uint32_t tag, std::string_view bytes,
                                     std::chrono::milliseconds limit);

}  // namespace zorvik::platform
