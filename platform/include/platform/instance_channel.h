// The session's single-instance name, and the channel through which a second
// start of the program hands its message to the program that already runs in
// this session and learns whether it was taken.
//
// Windows: the name is a mutex in the session's Local\ namespace; the channel
// a named pipe whose name carries the session's id, refusing remote clients.
// Both carry the access rule of instance_security_descriptor(): the user who
// runs the program, at medium or high integrity (a start "as administrator"
// and a normal one of the same member meet), and nobody else; every signed-in
// account may besides read the name's rule itself, and so learn whose name
// it is (instance_name_holder()), and do nothing else with it. The receiver
// asks the system for the session and the process at the other end of each
// connection (GetNamedPipeClientSessionId, GetNamedPipeClientProcessId: from
// the pipe, so a sender whose process the receiver may not open, an elevated
// one, is still known) and refuses one of another session, so a sender
// cannot pass itself off as another process. Several senders are served at
// once, each on a pipe instance of its own: one that connects and sends
// nothing delays nobody else. One message per connection: a 4-byte tag and a
// 4-byte length (little-endian), then the bytes; the receiver answers one
// byte, 1 taken, 2 later (the receiver is still starting: ask again) or 0
// refused. A message whose tag differs or whose length passes the limit is
// refused unread.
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
#include <vector>

namespace zorvik::platform {

// The access rule of the session's instance name and channel, as a
// self-relative security descriptor: owned by the user this process runs as;
// a protected DACL that grants that user full access and names nobody else
// (no Everyone, no Users, no Administrators); a mandatory label of medium
// integrity with the no-write-up policy, so that what an elevated start made
// opens from a normal one (whose integrity is medium) as well as the other
// way round.
std::expected<std::vector<unsigned char>, std::string> instance_security_descriptor();

// The access rule of the session's instance name: instance_security_descriptor()'s,
// and one more entry that lets every signed-in account (Authenticated Users)
// read the rule itself (READ_CONTROL) and nothing else, so that a start of
// another account learns who owns the name.
std::expected<std::vector<unsigned char>, std::string> instance_name_security_descriptor();

// The session's single-instance name, held while this lives.
class InstanceName {
 public:
  virtual ~InstanceName() = default;
};

// Takes the name `name` (letters, digits, '.', '-', '_') in this session,
// with the access rule above. None (a null pointer) when another process
// holds it already, also one whose name this process may do nothing with but
// wait on, or not even that (an older launcher's): the name is only opened
// with the right to wait on it. An error when the name is invalid or the
// system refuses.
std::expected<std::unique_ptr<InstanceName>, std::string> take_instance_name(std::string_view name);

// Whose is the session's name `name` that another process holds.
enum class InstanceHolder {
  // The user this process runs as (at whatever integrity level).
  ThisAccount,
  // Another Windows account of the session (a "run as" another user): this
  // process may neither wait on its name nor open its channel.
  OtherAccount,
  // Not known: the name's rule cannot be read (an older launcher's name),
  // its owner is a group this user belongs to (Administrators, as the
  // system makes the owner of what an elevated start makes by default), or
  // nobody holds the name any more.
  Unknown,
};

// The owner of the name `name` as its own access rule gives it, against the
// user this process runs as and its groups.
InstanceHolder instance_name_holder(std::string_view name);

struct InstanceMessage {
  uint32_t sender_pid = 0;  // as the system reports it
  std::string bytes;
};

struct InstanceChannelLimits {
  uint32_t tag = 0;
  uint32_t max_bytes = 0;
  // How long a connected sender may take to send its message and to take the
  // answer; one that dawdles is cut off, so it holds its pipe instance no
  // longer.
  std::chrono::milliseconds peer_limit{5000};
};

// What the receiver makes of a message.
enum class InstanceVerdict { Refused, Taken, Later };

// The receiving end; closing it (destroying it) gives up the channel's name
// and waits until the messages being handled have been answered.
class InstanceChannel {
 public:
  virtual ~InstanceChannel() = default;
};

// Takes the channel `name` (letters, digits, '.', '-', '_') and hands each
// message that keeps the limits to `on_message`, on a thread of the channel,
// one at a time; its verdict goes back to the sender. An error when the name
// is held already (by a program still ending, or by any other) or the system
// refuses the channel.
std::expected<std::unique_ptr<InstanceChannel>, std::string> open_instance_channel(
    std::string_view name, InstanceChannelLimits limits, std::function<InstanceVerdict(const InstanceMessage&)> on_message);

enum class InstanceAnswer { Taken, Refused, Later, NoReceiver };

// Sends `bytes` under `tag` to the channel `name` of this session and waits
// at most `limit` for the answer. Before sending, lets the receiving process
// bring a window to the front. NoReceiver: nobody holds the name, or the
// connection failed before an answer came.
InstanceAnswer send_instance_message(std::string_view name, uint32_t tag, std::string_view bytes,
                                     std::chrono::milliseconds limit);

}  // namespace zorvik::platform
