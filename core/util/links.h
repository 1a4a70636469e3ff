// Links: the one answer to "is this a symbolic link or a junction", and
// removals that never descend through one.
//
// On Windows a link is a reparse point whose tag has the name-surrogate bit
// (symbolic links and junctions); any other reparse point (a deduplicated
// file, a cloud placeholder) is an ordinary file or folder. The library's
// symlink_status cannot tell: it follows junctions there. On Linux a link is
// a symbolic link.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace zorvik {

// Whether the entry at the path itself (not what it leads to) is a link; the
// error when the entry cannot be read (a missing one gives "not found").
std::expected<bool, std::error_code> entry_is_link(const std::filesystem::path& path);

// entry_is_link with an entry that cannot be read counted as no link.
bool is_link(const std::filesystem::path& path);

#ifdef _WIN32
// Whether an entry with these attributes and this reparse tag (a listing's
// dwReserved0) is a link. A reparse point whose tag the system does not give
// (a zero tag: wine reports none for its links) counts as a link.
bool is_link_attributes(unsigned long attributes, unsigned long reparse_tag);
#endif

// Deletes the file or folder at the path with everything inside, never
// descending through a link: a link on the way is deleted itself, what it
// leads to is left alone. A missing path is no failure. A failure to delete
// one entry does not stop the others; the first failure is returned.
std::expected<void, std::error_code> remove_tree(const std::filesystem::path& path);

}  // namespace zorvik
