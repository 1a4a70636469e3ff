/*
 * Decides whether the pages are drawn by the processor. The facts come from two environment
 * variables and a look through /dev/dri; the decision then takes the variables first, so either
 * can answer true even where a render node exists.
 */
#include "app/shell/gtk/software_drawing.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace zorvik {

namespace {

// Keeps unset apart from empty: drawn_in_software() counts an empty
// WEBKIT_DISABLE_COMPOSITING_MODE as set.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string lower(std::string text) {
  // The unsigned char parameter matters: tolower is undefined for negative values other than EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool any_render_node() {
  std::error_code error;
  // The error_code overloads do not throw on file system errors; a missing or unreadable /dev/dri
  // ends the loop and counts as no node.
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().native();  // native: a Linux file name, never shown
    if (name.starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

}  // namespace

bool drawn_in_software(const SoftwareDrawingFacts& facts) {
  // WebKit's own reading of its variable: anything set but "0".
  if (facts.disable_compositing && *facts.disable_compositing != "0") return true;
  // Mesa's reading of a boolean variable.
  if (facts.always_software) {
    const std::string value = lower(*facts.always_software);
    if (value == "1" || value == "t" || value == "true" || value == "y" || value == "yes") return true;
  }
  return !facts.render_node;
}

SoftwareDrawingFacts software_drawing_facts() {
  SoftwareDrawingFacts facts;
  facts.disable_compositing = variable("WEBKIT_DISABLE_COMPOSITING_MODE");
  facts.always_software = variable("LIBGL_ALWAYS_SOFTWARE");
  facts.render_node = any_render_node();
  return facts;
}

}  // namespace zorvik
