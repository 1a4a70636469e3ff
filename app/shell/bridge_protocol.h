// The page bridge's protocol, the same in both window shells: the bridge
// script of a window, a page message parsed and carried out (a command call,
// an event to one window, an operation of the page's own window), the answers
// as JSON texts and the events as the page receives them.
//
// An answer is {"ok":true,"value":V}, {"ok":true,"bytes":"<Base64>"} for a
// command answering raw bytes, or {"error":"<text>","ok":false}.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/shell/shell.h"

namespace zorvik {

// The bridge script (app/shell/bridge.js) with the window's label filled in,
// and whether the pages are drawn in software (without a GPU), which the
// pages read to draw their endless decorations in fewer frames.
std::string bridge_source_for(const std::string& label, bool software_drawing = false);

std::string bridge_reply_ok(const nlohmann::json& value);
std::string bridge_reply_error(const std::string& text);
std::string bridge_reply_bytes(std::span<const std::uint8_t> bytes);

// A script that hands an event to the page's listeners. The payload goes to
// the page as a string literal that the page parses, so that no text of it is
// ever run as script, and its keys keep their order.
std::string bridge_event_script(std::string_view event, std::string_view payload_json);
// The same event as a message's JSON text: {"kind":"event","event":E,"payload":P}
// with the payload as the back end wrote it (it must be valid JSON).
std::string bridge_event_message(std::string_view event, std::string_view payload_json);

// The text of "window not found: <label>".
ShellError no_window(std::string_view label);
// The operations a page may ask for its own window.
bool is_page_window_op(std::string_view op);

// A page message's text as JSON; a discarded value when it is not a JSON
// object within the record limits (the strict reader bounds the nesting: the
// message is copied and written out again recursively further on).
nlohmann::json parse_page_message(std::string_view text);

// One message of a page of the application's origin in window `label`.
struct PageMessageContext {
  Shell& shell;
  const ShellHandlers& handlers;
  std::string label;
  // Sends the reply to the page; called on the loop thread, at most once.
  std::function<void(const std::string& reply)> answer;
  // Starts moving the window with the pointer (the drag region).
  std::function<void()> start_dragging;
  // False once the window is gone (a page that closed its own window gets
  // no answer).
  std::function<bool()> window_alive;
};
// Carries out `message` (from parse_page_message) and answers it: a command
// goes to handlers.command (its answer may come from any thread, once), an
// event to the target window, a window operation to the page's own window;
// everything else is refused with "not allowed".
void handle_page_message(const PageMessageContext& context, const nlohmann::json& message);

}  // namespace zorvik
