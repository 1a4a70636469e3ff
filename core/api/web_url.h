// The web-address test for addresses that come from the service: the text
// must parse as a URL by the WHATWG URL standard (no base), with the scheme
// http or https and a non-empty host.
#pragma once

#include <string_view>

namespace zorvik {

bool is_web_url(std::string_view text);

}  // namespace zorvik
