// Symbolic links for the fixtures, on Linux and on Windows: a test that
// shows how the launcher treats a link in a game or settings folder makes it
// with make_link.
#pragma once

#include <filesystem>
#include <string>

namespace zorvik::test {

// Makes `link` a symbolic link to `target` (a file or a folder, which need
// not exist). On Windows a symbolic link of the system; under wine, which
// cannot create one, the host's symbolic link between the two folders' host
// names, which wine shows as a reparse point as Windows shows a link; a link
// to a file (or to nothing) wine cannot show, and is refused there.
// Throws std::filesystem::filesystem_error when no link could be made.
void make_link(const std::filesystem::path& target, const std::filesystem::path& link);

// Makes `link` (which must not exist) a junction to the folder `target`: on
// Windows a mount point, the junction Windows itself makes; where the file
// system cannot store one (wine), make_link's link between the folders; on
// Linux a symbolic link. Answers which of them it made ("junction", "host
// symbolic link", "symbolic link"); throws std::filesystem::filesystem_error
// when none could be made.
std::string make_junction(const std::filesystem::path& target, const std::filesystem::path& link);

// Whether the tests run under wine, whose links (the host's own) Windows
// calls cannot delete; false on Windows and Linux.
bool under_wine();

// Deletes every link (reparse point) within `folder`, at any depth, without
// following one, before the folder's removal: under wine a link whose target
// was deleted first leaves a path whose attributes wine looks up for ever.
// Nothing to do on Linux.
void remove_links_within(const std::filesystem::path& folder);

}  // namespace zorvik::test
