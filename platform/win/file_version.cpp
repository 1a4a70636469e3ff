// Version strings from an executable's version resource.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#include "platform/file_version.h"

#include <windows.h>

#include <cwchar>
#include <vector>

#include "utf16_lossy.h"

namespace zorvik::platform {
namespace {

// The Unicode white space set, spelled out so that trimming does not depend on the C locale.
bool is_white_space(wchar_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Looks up one named string for one language and trims it. A missing value and one made up only of
// white space both give nullopt, so callers never see an empty string.
std::optional<std::string> version_string(const std::wstring& language, const void* block, const wchar_t* value) {
  std::wstring query = L"\\StringFileInfo\\" + language + L"\\" + value;
  LPVOID data = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block, query.c_str(), &data, &length) || length == 0 || data == nullptr) return std::nullopt;
  const wchar_t* text = static_cast<const wchar_t*>(data);
  // Terminating NULs go first, since they would hide trailing spaces from the trim: " Foo " plus
  // NUL has length 6, end drops to 5, begin moves to 1, end to 4, leaving "Foo".
  size_t end = length;
  while (end > 0 && text[end - 1] == L'\0') --end;
  size_t begin = 0;
  while (begin < end && is_white_space(text[begin])) ++begin;
  while (end > begin && is_white_space(text[end - 1])) --end;
  if (begin == end) return std::nullopt;
  return detail::utf8_from_utf16_lossy(text + begin, end - begin);
}

class WinFileVersionReader final : public FileVersionReader {
 public:
  VersionStrings file_version_strings(const std::filesystem::path& exe) override {
    const std::wstring name = exe.wstring();
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(name.c_str(), &handle);
    if (size == 0) return {};
    // VerQueryValueW returns pointers into this block, so it must stay alive until both strings
    // have been copied out.
    std::vector<unsigned char> block(size, 0);
    if (!GetFileVersionInfoW(name.c_str(), 0, size, block.data())) return {};

    // Used when the resource has no usable translation table.
    std::wstring language = L"040904b0";
    LPVOID data = nullptr;
    UINT length = 0;
    // The length is in bytes here, and one language and code page pair takes four. Only the first
    // pair is read.
    if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &data, &length) && length > 3 &&
        data != nullptr) {
      const WORD* pair = static_cast<const WORD*>(data);
      wchar_t text[9] = {};
      // String tables are named by eight hex digits, so leading zeros must be kept: 0x0409 and
      // 0x04b0 become "040904b0". The ninth slot holds the terminator.
      std::swprintf(text, 9, L"%04x%04x", pair[0], pair[1]);
      language = text;
    }
    VersionStrings strings;
    // Each string is looked up on its own, so one can be present without the other.
    strings.product_name = version_string(language, block.data(), L"ProductName");
    strings.file_description = version_string(language, block.data(), L"FileDescription");
    return strings;
  }
};

}  // namespace

FileVersionReader& system_file_versions() {
  static WinFileVersionReader reader;
  return reader;
}

}  // namespace zorvik::platform
