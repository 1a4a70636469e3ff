// The web-address test for addresses that come from the service: the text
// must parse as a URL by the WHATWG URL standard (no base), with the scheme
// http or https and a non-empty host; and the address as that parse writes it. A text longer than kMaxWebUrlBytes is
// refused whatever it holds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorvik {

inline constexpr std::size_t kMaxWebUrlBytes = 32 * 1024;

bool is_web_url(std::string_view text);

// The serialisation (href) of a text that passes is_web_url, as the URL
// standard writes it: lower-case scheme and host, no default port, dot
// segments resolved, unsafe characters percent-encoded; none otherwise.
std::optional<std::string> web_url_href(std::string_view text);

}  // namespace zorvik
