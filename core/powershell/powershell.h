// Windows PowerShell scripts run hidden with a time limit, the quoting of
// PowerShell string literals, and the elevated wrapper that starts a program
// through the administrator prompt and prints how it ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/script_runner.h"

namespace zorvik {

// The single-quoted literal of a text. Every character PowerShell reads as a
// single quote (U+0027 and the typographic U+2018 to U+201B) is doubled, so
// no quote inside the text can end the literal.
std::string quote_powershell(std::string_view text);
std::vector<std::string> ps_quote_each(const std::vector<std::string>& texts);

// Base64 of the script's UTF-16LE bytes, as -EncodedCommand takes it.
std::string encode_powershell_command(std::string_view script);

// The host's arguments: -NoProfile -NonInteractive -ExecutionPolicy Bypass
// -EncodedCommand <script>.
std::vector<std::string> powershell_arguments(std::string_view script);

// Runs the script through the host program; its standard output as UTF-8
// text, or none (not started, over the limit, unreadable, not UTF-8).
std::optional<std::string> run_powershell(platform::ScriptRunner& runner,
                                          const std::filesystem::path& program, std::string_view script,
                                          std::chrono::nanoseconds limit);

// A one-line script that starts `file` elevated and hidden, waits for it and
// prints "exit=<code>", "cancelled" or "error=<message>".
std::string elevated_run_script(std::string_view file, const std::vector<std::string>& arguments,
                                std::optional<std::string_view> working_folder);

struct ElevatedOutcome {
  enum class Kind { Exit, Cancelled, Error };
  Kind kind = Kind::Error;
  int64_t exit_code = 0;  // Exit
  std::string message;    // Error: at most 200 characters
  bool operator==(const ElevatedOutcome&) const = default;
};

inline constexpr std::string_view kNoOutcomeText = "không có kết quả";

// Reads the wrapper's output: the first non-blank line decides.
ElevatedOutcome parse_elevated_outcome(std::string_view output);

}  // namespace zorvik
