// Which page the GTK shell asks for WebKit's script context of the moment
// before it hands page calls their answers (gtk_shell.cpp: the answers wait
// for one script result). Any page of the origin brings the same context, but
// a page still loading shares the one web process with pages being parsed and
// run, and its result can come long after a loaded page's would.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace zorvik {

struct ContextPage {
  std::string_view label;
  bool on_origin = false;  // the view shows (or is loading) a page of the application's origin
  bool loaded = false;     // its page has finished loading and no new load has started since
};

// The page to ask, of `pages` (in the window table's order): the page that
// sent the first waiting call (`sender`) when it has loaded, else the first
// loaded page, else the sender's page while it loads, else the first page
// loading; none when no page is on the origin.
std::optional<std::string_view> choose_context_page(std::span<const ContextPage> pages, std::string_view sender);

}  // namespace zorvik
