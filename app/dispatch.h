// The command table the pages call by name. Each subsystem's commands file
// registers its commands with a `register_<area>_commands(CommandTable&)`
// function; the dispatcher matches names exactly and runs a command at once on
// the event-loop thread or as a task on the worker pool.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/util/json_record.h"

namespace zorvik {

struct App;  // the application handle with its managed states (app/state.h)

// A command's answer: a JSON value (null for commands that only act) or the
// error text the page shows. A binary JSON value (json::binary) is a raw-bytes
// answer: the page gets the bytes themselves, not JSON.
using CommandResult = std::expected<nlohmann::json, std::string>;

// One call as the window shell hands it over.
struct Call {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  std::string window;  // label of the calling window
  // Takes exactly one answer.
  std::function<void(CommandResult)> respond;
};

enum class CommandKind { AtOnce, Task };

using CommandFn = std::function<CommandResult(App&, const Call&)>;

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

// Reads the argument `key` of `call` as T by the dispatcher's conversion rules:
// a missing required key gives "invalid args `key` for command `name`: command
// name missing required key key"; a wrong kind gives the record reader's
// description after the same prefix. std::optional<T> takes null and an absent
// key alike as not given; extra keys are never looked at.
template <class T>
std::expected<T, std::string> take_arg(const Call& call, std::string_view key) {
  auto prefix = [&] {
    return "invalid args `" + std::string(key) + "` for command `" + call.name + "`: ";
  };
  const nlohmann::json* value = nullptr;
  if (call.args.is_object()) {
    auto it = call.args.find(key);
    if (it != call.args.end()) value = &*it;
  }
  if constexpr (detail::is_optional<T>::value) {
    if (value == nullptr || value->is_null()) return T{};
  } else {
    if (value == nullptr)
      return std::unexpected(prefix() + "command " + call.name + " missing required key " + std::string(key));
  }
  auto read = rec::read_value<T>(*value);
  if (!read) return std::unexpected(prefix() + read.error());
  return std::move(*read);
}

class CommandTable {
 public:
  // Registers a command; registering one name twice is a programming error.
  void add(std::string name, CommandKind kind, CommandFn fn);
  struct Entry {
    CommandKind kind;
    CommandFn fn;
  };
  // Exact, case-sensitive lookup.
  const Entry* find(std::string_view name) const;
  size_t size() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The dispatcher the window shell hands every page call to: matches the
// name exactly against `table`; a command answered at once runs here (on the
// event-loop thread) and answers before this returns; a task command is
// started on the App's worker pool and answers when it ends. Each call gets
// exactly one answer. Answers false, without touching the call's responder,
// when the name is unknown: the shell then answers "Command <name> not found".
bool dispatch_command(App& app, const CommandTable& table, Call call);

// The text the shell answers an unknown name with.
std::string command_not_found_text(std::string_view name);

}  // namespace zorvik
