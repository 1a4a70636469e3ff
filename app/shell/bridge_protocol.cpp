/*
 * Turns a page's message text into a shell action, and the outcome back into JSON text.
 * parse_page_message yields an object or a discarded value, handle_page_message branches on its
 * kind, and the reply builders shape what goes to context.answer. Events travel the other way,
 * wrapped as a script or as a message. Nothing is kept between messages except what a command's
 * responder holds until its handler lets go of it.
 */
#include "app/shell/bridge_protocol.h"

#include <atomic>
#include <cassert>
#include <memory>

#include "app/shell/bridge_script.h"
#include "core/util/crypto.h"
#include "core/util/json_record.h"

namespace zorvik {

using nlohmann::json;

namespace {

// Window operations a page may ask for its own window.
constexpr std::string_view kPageWindowOps[] = {
    "minimize", "toggle_maximize", "close", "request_user_attention", "start_dragging",
    "internal_toggle_maximize", "show", "hide", "set_focus",
};

// Bytes that are not valid UTF-8 become the replacement character; the library's default would
// throw while a reply is being built.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string bridge_source_for(const std::string& label, bool software_drawing) {
  std::string source = kBridgeScript;
  const auto fill = [&](std::string_view token, const std::string& value) {
    const auto at = source.find(token);
    assert(at != std::string::npos);
    source.replace(at, token.size(), value);
  };
  // Dumped as JSON, the label brings its own quotes and escapes: main goes in as "main".
  fill("__ZORVIK_WINDOW_LABEL__", json(label).dump());
  fill("__ZORVIK_SOFTWARE_DRAWING__", software_drawing ? "true" : "false");
  return source;
}

std::string bridge_reply_ok(const json& value) { return dump(json{{"ok", true}, {"value", value}}); }
std::string bridge_reply_error(const std::string& text) { return dump(json{{"ok", false}, {"error", text}}); }
std::string bridge_reply_bytes(std::span<const std::uint8_t> bytes) {
  // Base64 text holds no quote or backslash, so it can be joined in without escaping.
  return std::string("{\"ok\":true,\"bytes\":\"") + encode_base64(bytes) + "\"}";
}

std::string bridge_event_script(std::string_view event, std::string_view payload_json) {
  return "window.__ZORVIK_DISPATCH__&&window.__ZORVIK_DISPATCH__(" +
         json(std::string(event)).dump(-1, ' ', true, json::error_handler_t::replace) + ",JSON.parse(" +
         json(std::string(payload_json)).dump(-1, ' ', true, json::error_handler_t::replace) + "))";
}

std::string bridge_event_message(std::string_view event, std::string_view payload_json) {
  // The payload is pasted in as text because parsing and dumping it again would sort its keys.
  return "{\"kind\":\"event\",\"event\":" + json(std::string(event)).dump(-1, ' ', false, json::error_handler_t::replace) +
         ",\"payload\":" + std::string(payload_json) + "}";
}

ShellError no_window(std::string_view label) { return ShellError{"window not found: " + std::string(label)}; }

bool is_page_window_op(std::string_view op) {
  for (auto name : kPageWindowOps)
    if (name == op) return true;
  return false;
}

json parse_page_message(std::string_view text) {
  json message(json::value_t::discarded);
  if (auto parsed = rec::parse_text(std::string(text))) message = std::move(*parsed);
  // A failed parse also ends here, since a discarded value is not an object.
  if (!message.is_object()) return json(json::value_t::discarded);
  return message;
}

void handle_page_message(const PageMessageContext& context, const json& message) {
  auto refuse = [&](const std::string& text) { context.answer(bridge_reply_error(text)); };
  // Must come first: value() below throws on anything but an object.
  if (!message.is_object()) {
    refuse("invalid message");
    return;
  }
  Shell& shell = context.shell;
  const std::string kind = message.value("kind", "");
  if (kind == "invoke") {
    Call call;
    auto name = message.find("name");
    // A missing or non-string name becomes empty and still goes to the handler.
    call.name = (name != message.end() && name->is_string()) ? name->get<std::string>() : std::string();
    auto args = message.find("args");
    call.args = args != message.end() ? *args : json::object();
    call.window = context.label;
    // Shared by all copies of respond, the one moved into the call and the one kept here, so they
    // count as one answer.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    std::function<void(const std::string&)> answer = context.answer;
    Shell* shell_ptr = &shell;
    std::function<void(CommandResult)> respond = [shell_ptr, answer, answered](CommandResult result) {
      // exchange returns the old value, so of two threads answering at once only the first sees
      // false and goes on.
      if (answered->exchange(true)) return;  // one answer per call
      std::string text;
      if (result && result->is_binary())
        text = bridge_reply_bytes(result->get_binary());
      else
        text = result ? bridge_reply_ok(*result) : bridge_reply_error(result.error());
      // context.answer belongs to the loop thread; a worker's reply is posted there.
      if (shell_ptr->on_loop_thread())
        answer(text);
      else
        shell_ptr->post([answer, text = std::move(text)] { answer(text); });
    };
    call.respond = respond;
    // Copied before the call is moved away, for the error text below.
    const std::string name_copy = call.name;
    const bool handled = context.handlers.command && context.handlers.command(std::move(call));
    // If the handler has already responded but returns false, the flag drops this second answer.
    if (!handled) respond(std::unexpected("Command " + name_copy + " not found"));
    return;
  }
  if (kind == "event" && message.value("op", "") == "emit_to") {
    auto target = message.find("target");
    auto event = message.find("event");
    if (target == message.end() || !target->is_string() || event == message.end() || !event->is_string()) {
      refuse("invalid message");
      return;
    }
    shell.emit_to(target->get<std::string>(), event->get<std::string>(), dump(message.value("payload", json())));
    // This ok means only that the event was handed on, as emit_to returns no result.
    context.answer(bridge_reply_ok(nullptr));
    return;
  }
  if (kind == "window") {
    const std::string op = message.value("op", "");
    if (!is_page_window_op(op)) {
      refuse("not allowed");
      return;
    }
    // The label comes from the context, not from the message, so a page cannot name another
    // window.
    const std::string& label = context.label;
    ShellResult<> done;
    if (op == "minimize") done = shell.minimize(label);
    else if (op == "toggle_maximize" || op == "internal_toggle_maximize") done = shell.toggle_maximize(label);
    else if (op == "close") done = shell.close(label);
    else if (op == "show") done = shell.show(label);
    else if (op == "hide") done = shell.hide(label);
    else if (op == "set_focus") done = shell.set_focus(label);
    else if (op == "request_user_attention") {
      auto kind_value = message.find("value");
      auto attention = AttentionKind::Informational;
      // Only the integer 1 is critical; 2, 1.0, "1" or no value stay informational.
      if (kind_value != message.end() && kind_value->is_number_integer() && kind_value->get<int>() == 1)
        attention = AttentionKind::Critical;
      done = shell.request_user_attention(label, attention);
    } else if (op == "start_dragging") {
      // done keeps its initial success here, so a drag is answered with ok.
      if (context.start_dragging) context.start_dragging();
    }
    if (context.window_alive && !context.window_alive()) return;  // the window closed itself
    context.answer(done ? bridge_reply_ok(nullptr) : bridge_reply_error(done.error().message));
    return;
  }
  // The link opener and the global shortcuts are the back end's alone; so is
  // every other built-in operation.
  refuse("not allowed");
}

}  // namespace zorvik
