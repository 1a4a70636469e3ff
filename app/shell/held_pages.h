// The order the five pages load in. All views of a shell share one web
// process (WebKit) or one browser process (WebView2), whose renderer would
// otherwise parse and run the pages side by side: the first window's page (the
// one a member looks at) loads alone, and the hidden windows after it wait, in
// table order, until it has loaded or until a time limit runs out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/shell/shell.h"

namespace zorvik {

class HeldPages {
 public:
  // Called for each window in table order: true when its page loads now (the
  // first window's and any visible one's); otherwise the page is held.
  bool load_now(const WindowSpec& spec);
  bool is_first(std::string_view label) const { return !first_.empty() && label == first_; }
  bool any_held() const { return !held_.empty(); }
  // The held windows' labels in table order, once; empty afterwards.
  std::vector<std::string> release();

 private:
  std::string first_;
  std::vector<std::string> held_;
};

}  // namespace zorvik
