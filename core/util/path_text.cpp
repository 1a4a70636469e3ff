/*
 * Converts between UTF-8 text and the path's native form. Windows needs a real conversion to and
 * from UTF-16, while elsewhere the bytes pass unchanged and are only checked or repaired on the
 * way back to text.
 */
#include "core/util/path_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/util/utf8.h"

namespace zorvik {

#ifdef _WIN32

std::filesystem::path path_from_utf8(std::string_view text) {
  // MultiByteToWideChar fails on a length of zero, so empty text is answered first.
  if (text.empty()) return {};
  // No MB_ERR_INVALID_CHARS: an ill-formed sequence becomes U+FFFD.
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  // The first call only measured. The length was given explicitly, so no terminator is counted:
  // the two bytes of "é" give a length of 1.
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return std::filesystem::path(std::move(wide));
}

namespace {

// Borrows the path's own storage, so the view must not outlive the path.
std::u16string_view utf16_of(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  return {reinterpret_cast<const char16_t*>(native.data()), native.size()};
}

}  // namespace

std::optional<std::string> path_to_utf8(const std::filesystem::path& path) { return utf16_to_utf8(utf16_of(path)); }

std::string path_to_utf8_lossy(const std::filesystem::path& path) { return utf16_to_utf8_lossy(utf16_of(path)); }

#else

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::optional<std::string> path_to_utf8(const std::filesystem::path& path) {
  if (!is_valid_utf8(path.native())) return std::nullopt;
  return path.native();
}

std::string path_to_utf8_lossy(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

#endif

}  // namespace zorvik
