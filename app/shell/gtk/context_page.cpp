/*
 * Tries four choices in falling preference and takes the earliest match in the span at each
 * search.
 */
#include "app/shell/gtk/context_page.h"

#include <algorithm>

namespace zorvik {

std::optional<std::string_view> choose_context_page(std::span<const ContextPage> pages, std::string_view sender) {
  // Kept even when not loaded, as the third choice falls back to it.
  const auto sent = std::find_if(pages.begin(), pages.end(),
                                 [&](const ContextPage& p) { return p.on_origin && p.label == sender; });
  // The returned view borrows the page's label, so that text must outlive it.
  if (sent != pages.end() && sent->loaded) return sent->label;
  const auto loaded =
      std::find_if(pages.begin(), pages.end(), [](const ContextPage& p) { return p.on_origin && p.loaded; });
  if (loaded != pages.end()) return loaded->label;
  if (sent != pages.end()) return sent->label;
  const auto loading = std::find_if(pages.begin(), pages.end(), [](const ContextPage& p) { return p.on_origin; });
  if (loading != pages.end()) return loading->label;
  return std::nullopt;
}

}  // namespace zorvik
