/*
 * Keeps the commands by name and runs them, at once on the calling thread or as a posted task,
 * handing the result to the call's `respond`. An unknown name returns false without responding, so
 * the caller has to answer it.
 */
#include "app/dispatch.h"

#include <cassert>
#include <exception>
#include <map>

#include "app/state.h"

namespace zorvik {

struct CommandTable::Impl {
  // The transparent comparison lets find take a string_view without building a string.
  std::map<std::string, Entry, std::less<>> entries;
};

void CommandTable::add(std::string name, CommandKind kind, CommandFn fn) {
  if (!impl_) impl_ = std::make_shared<Impl>();
  // emplace keeps the first entry when a name comes twice; the assert reports it in builds that
  // have asserts on.
  [[maybe_unused]] auto [it, inserted] = impl_->entries.emplace(std::move(name), Entry{kind, std::move(fn)});
  assert(inserted && "command registered twice");
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  if (!impl_) return nullptr;
  auto it = impl_->entries.find(name);
  return it == impl_->entries.end() ? nullptr : &it->second;
}

size_t CommandTable::size() const { return impl_ ? impl_->entries.size() : 0; }

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

namespace {

// A command never throws by design; should one do so all the same, its call
// still gets its one answer and the program goes on.
CommandResult run_command(const CommandFn& fn, App& app, const Call& call) {
  try {
    return fn(app, call);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

bool dispatch_command(App& app, const CommandTable& table, Call call) {
  const CommandTable::Entry* entry = table.find(call.name);
  if (entry == nullptr) return false;
  if (entry->kind == CommandKind::AtOnce) {
    CommandResult result = run_command(entry->fn, app, call);
    if (call.respond) call.respond(std::move(result));
    return true;
  }
  // The function is copied and the call moved into the task, so neither the table nor the caller's
  // data is needed later; the App is.
  app.runtime.post_task([&app, fn = entry->fn, call = std::move(call)] {
    CommandResult result = run_command(fn, app, call);
    if (call.respond) call.respond(std::move(result));
  });
  return true;
}

}  // namespace zorvik
