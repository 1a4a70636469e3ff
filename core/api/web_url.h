// The web-address test for addresses that come from the service: the text
// must parse as a URL by the WHATWG URL standard (no base), with the scheme
// http or https and a non-empty host. A text longer than kMaxWebUrlBytes is
// refused whatever it holds.
#pragma once

#include <cstddef>
#include <string_view>

namespace zorvik {

inline constexpr std::size_t kMaxWebUrlBytes = 32 * 1024;

bool is_web_url(std::string_view text);

}  // namespace zorvik
