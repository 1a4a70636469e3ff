#include "app/dispatch.h"

#include <cassert>
#include <map>

namespace zorvik {

struct CommandTable::Impl {
  std::map<std::string, Entry, std::less<>> entries;
};

void CommandTable::add(std::string name, CommandKind kind, CommandFn fn) {
  if (!impl_) impl_ = std::make_shared<Impl>();
  [[maybe_unused]] auto [it, inserted] = impl_->entries.emplace(std::move(name), Entry{kind, std::move(fn)});
  assert(inserted && "command registered twice");
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  if (!impl_) return nullptr;
  auto it = impl_->entries.find(name);
  return it == impl_->entries.end() ? nullptr : &it->second;
}

size_t CommandTable::size() const { return impl_ ? impl_->entries.size() : 0; }

}  // namespace zorvik
