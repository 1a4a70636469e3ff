/*
 * Turns script text and argument lists into PowerShell command lines and reads back what the
 * scripts print. Scripts reach the host program Base64-encoded, so they need no command-line
 * quoting of their own. elevated_run_script builds a wrapper with its file, arguments and folder
 * as quoted literals, and parse_elevated_outcome reads the line that wrapper prints, so both must
 * agree on "exit=", "error=" and "cancelled". No state is kept between calls.
 */
#include "core/powershell/powershell.h"

#include <charconv>

#include "core/steam/steam.h"
#include "core/util/crypto.h"
#include "core/util/utf8.h"

namespace zorvik {

// Walks by code point because a typographic quote takes three bytes in UTF-8 and must be doubled
// as a whole. The text it's becomes 'it''s', and an empty text becomes ''.
std::string quote_powershell(std::string_view text) {
  std::string out = "'";
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    auto c = next_code_point(text, i);
    if (!c) {
      // An invalid byte is copied unchanged and the walk resumes at the next byte, so bad input
      // cannot stall the loop.
      out += text[start];
      i = start + 1;
      continue;
    }
    std::string_view piece = text.substr(start, i - start);
    out += piece;
    if (*c == U'\'' || (*c >= 0x2018 && *c <= 0x201B)) out += piece;
  }
  out += "'";
  return out;
}

std::vector<std::string> ps_quote_each(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.push_back(quote_powershell(t));
  return out;
}

std::string encode_powershell_command(std::string_view script) {
  std::u16string units = utf8_to_utf16(utf8_lossy(script)).value_or(u"");
  std::vector<uint8_t> bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    // Low byte first, as UTF-16LE needs: "A" (U+0041) gives 41 00.
    bytes.push_back(static_cast<uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
  }
  return encode_base64(bytes);
}

std::vector<std::string> powershell_arguments(std::string_view script) {
  return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
          "Bypass",     "-EncodedCommand", encode_powershell_command(script)};
}

std::optional<std::string> run_powershell(platform::ScriptRunner& runner,
                                          const std::filesystem::path& program, std::string_view script,
                                          std::chrono::nanoseconds limit) {
  auto output = runner.run_captured(program, powershell_arguments(script), limit);
  if (!output || !is_valid_utf8(*output)) return std::nullopt;
  return output;
}

std::string elevated_run_script(std::string_view file, const std::vector<std::string>& arguments,
                                std::optional<std::string_view> working_folder) {
  std::string script = "try { $p = Start-Process -FilePath ";
  script += quote_powershell(file);
  // Start-Process refuses an empty -ArgumentList, so the parameter is left out when there are no
  // arguments.
  if (!arguments.empty()) {
    script += " -ArgumentList @(";
    auto quoted = ps_quote_each(arguments);
    for (std::size_t i = 0; i < quoted.size(); ++i) {
      if (i > 0) script += ",";
      script += quoted[i];
    }
    script += ")";
  }
  if (working_folder) {
    script += " -WorkingDirectory ";
    script += quote_powershell(*working_folder);
  }
  // -PassThru returns the process object and -Wait holds until it ends, which is what makes
  // ExitCode readable here. A failed start lands in the catch block, which tells a declined prompt
  // from other errors by the message text.
  script +=
      " -Verb RunAs -Wait -PassThru -WindowStyle Hidden; if ($null -eq $p) { 'exit=0' } else { 'exit=' + "
      "[string]$p.ExitCode } } catch { if ($_.Exception.Message -match 'cancel|1223') { 'cancelled' } else { "
      "'error=' + $_.Exception.Message } }";
  return script;
}

namespace {

ElevatedOutcome error_outcome(std::string_view message) {
  return ElevatedOutcome{ElevatedOutcome::Kind::Error, 0, std::string(leading_chars(message, 200))};
}

// An optional single sign, then decimal digits only, fitting 64 signed bits.
std::optional<int64_t> parse_exit_code(std::string_view text) {
  std::string_view number = text;
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);  // from_chars takes no '+'
  std::string_view digits = number;
  // Looks at the original text so that a second sign is refused: for "+-5" the minus stays in
  // digits and fails the check below, while "-5" passes.
  if (!number.empty() && number.front() == '-' && text.front() != '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

}  // namespace

ElevatedOutcome parse_elevated_outcome(std::string_view output) {
  for (auto raw : split_lines(output)) {
    std::string_view line = trim_unicode_white_space(raw);
    if (line.empty()) continue;
    if (line == "cancelled") return ElevatedOutcome{ElevatedOutcome::Kind::Cancelled, 0, {}};
    if (line.starts_with("exit=")) {
      if (auto code = parse_exit_code(line.substr(5)))
        return ElevatedOutcome{ElevatedOutcome::Kind::Exit, *code, {}};
      // An exit code that cannot be read becomes an error carrying the whole line: "exit=abc" is
      // reported as such, not as exit code 0.
      return error_outcome(line);
    }
    if (line.starts_with("error=")) return error_outcome(line.substr(6));
    return error_outcome(line);
  }
  return error_outcome(kNoOutcomeText);
}

}  // namespace zorvik
