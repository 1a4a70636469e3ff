// Listing one folder so that a bad entry costs only that entry.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace zorvik {

// Failures in a row after which a listing gives up: a folder whose reading
// keeps failing ends instead of spinning.
inline constexpr std::size_t kMaxListingErrorsInARow = 16;

// The entries of the folder, one level, in the order the system gives them
// ("." and ".." left out). A failure to read one entry skips that entry and
// the listing goes on with the next one; only a folder that cannot be opened
// is an error.
std::expected<std::vector<std::filesystem::directory_entry>, std::error_code> list_folder(
    const std::filesystem::path& folder);

// One entry of a listing with the kind the folder itself records for it: a
// link (a symbolic link or a junction, see core/util/links.h) stays a link,
// and `unknown` where the file system does not say. `name` is the name as
// text (U+FFFD for what is not text), for showing and comparing; `file_name`
// is the name exactly as the system gives it, for joining and reopening.
struct ListedEntry {
  std::string name;
  std::filesystem::file_type kind = std::filesystem::file_type::unknown;
  std::filesystem::path file_name;
};

// The entries of the folder as list_folder gives them, with the kinds the
// listing already has, so that no entry's metadata is read.
std::expected<std::vector<ListedEntry>, std::error_code> list_folder_kinds(const std::filesystem::path& folder);

// The step under list_folder: one read of the folder gives a name, a failure,
// or the end (monostate).
using FolderRead = std::variant<std::string, std::error_code, std::monostate>;

// The names that successive reads give, skipping failed reads, until the end
// or kMaxListingErrorsInARow failures in a row.
std::vector<std::string> collect_entry_names(const std::function<FolderRead()>& read);

}  // namespace zorvik
