// The last word of a program that stops on a fatal failure, where the member
// sees it. A Windows program without a console writes its standard error
// nowhere, so there the text is shown in a message box as well; on Linux the
// standard error reaches the terminal or the session's log, and nothing more
// is shown.
#pragma once

#include <string_view>

namespace zorvik::platform {

// The message box's title.
inline constexpr std::string_view kErrorBoxTitle = "zorvik Launcher";

// Windows: a modal error message box with `text` (UTF-8; an ill-formed
// sequence shows as U+FFFD), which returns once the member has closed it.
// Linux: does nothing.
void show_error_box(std::string_view text);

}  // namespace zorvik::platform
