// A second start's message to the running program: its argument list and
// working folder as UTF-8 JSON on the session's instance channel, and the
// checks the running program makes before it takes one. The channel tells
// the receiver which process sent a message; the receiver takes a message of
// a launcher in any folder (a copy unpacked beside the installed one is a
// second start like any other).
#include <nlohmann/json.hpp>

#include <set>

#include "app/shell/win/win_shell_impl.h"
#include "core/util/json_record.h"

namespace zorvik {

using nlohmann::json;
using namespace win_shell;

std::string win_shell::hand_over_text(const std::vector<std::string>& args) {
  json message = json::object();
  message["args"] = args;
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring cwd(n, L'\0');
  n = GetCurrentDirectoryW(n, cwd.data());
  cwd.resize(n);
  message["cwd"] = narrow(cwd);
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

// Stops at the first key that an object of the text holds twice (the
// parser keeps the last one silently).
class RepeatedKeys final : public nlohmann::json_sax<json> {
 public:
  bool repeated = false;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    open_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (open_.empty() || open_.back().insert(k).second) return true;
    repeated = true;
    return false;
  }
  bool end_object() override {
    if (!open_.empty()) open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::vector<std::set<std::string>> open_;
};

}  // namespace

std::optional<HandOver> win_shell::parse_hand_over(std::string_view text) {
  // One value of at most 128 levels, valid UTF-8, nothing after it.
  auto parsed = rec::parse_text(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  RepeatedKeys keys;
  json::sax_parse(text.begin(), text.end(), &keys);
  if (keys.repeated) return std::nullopt;
  auto args = parsed->find("args");
  auto cwd = parsed->find("cwd");
  if (args == parsed->end() || !args->is_array() || cwd == parsed->end() || !cwd->is_string()) return std::nullopt;
  HandOver out;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    out.args.push_back(a.get<std::string>());
  }
  out.cwd = cwd->get<std::string>();
  return out;
}

platform::InstanceAnswer WinShell::Impl::hand_over_to(const std::string& text) {
  return platform::send_instance_message(channel_name(), kHandOverTag, text, std::chrono::seconds(10));
}

// A program that is ending, or has given up its name, takes no message: the
// sender then tries again and becomes a first start of its own. One still
// waiting for its web views takes none yet either, as it may still fail: the
// sender asks again until it is ready or has given up.
platform::InstanceVerdict WinShell::Impl::on_hand_over(const platform::InstanceMessage& message) {
  using platform::InstanceVerdict;
  if (released || ending) return InstanceVerdict::Refused;
  auto handed = parse_hand_over(message.bytes);
  if (!handed) return InstanceVerdict::Refused;
  if (!views_ready) {
    if (!later_marked.exchange(true)) self.post([this] { mark("hand-over-later"); });
    return InstanceVerdict::Later;
  }
  // The handler runs on the loop.
  self.post([this, handed = std::move(*handed)]() mutable {
    if (!ending && handlers.second_instance) handlers.second_instance(std::move(handed.args), std::move(handed.cwd));
  });
  return InstanceVerdict::Taken;
}

}  // namespace zorvik
