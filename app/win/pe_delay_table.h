// The reading behind zorvik-pe-delay-directory (pe_delay_directory.cpp): a
// linked PE32+ program's table of delay-import descriptors, found through its
// symbol table, checked, and the header fields that point data directory 13
// at it. binutils 2.40's linker fills no such directory: dlltool's
// delay-import libraries give each library a descriptor (the symbol
// __DELAY_IMPORT_DESCRIPTOR_<library>, in a section .text$2 that the linker
// sorts among the .text$ sections) and the program's helper
// (system_imports.cpp) ends them with a zero record of its own
// (zorvik_delay_import_table_end, in .text$3).
//
// The bytes are read as untrusted: every offset, address and length is
// checked against the file (and the sections' raw data) in 64-bit arithmetic
// before anything is read, so a damaged or made-up program is refused with
// the reason, never read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace zorvik::pe {

// One 32-bit little-endian field of the file to write.
struct HeaderWrite {
  std::size_t offset = 0;
  uint32_t value = 0;
};

struct DelayDirectoryPlan {
  // The table as the directory must give it: its first descriptor's address
  // and its size with the zero record.
  uint32_t table_rva = 0;
  uint32_t table_size = 0;
  // The fields to write: none when the directory already points at the
  // table; otherwise its address and size, and the header's checksum when the
  // program carries one (each inside the file's header).
  std::vector<HeaderWrite> writes;
};

// Finds the table in `image`, checks that the descriptors lie one after
// another up to the zero record, that each is of the RVA form and that they
// name exactly `libraries` (compared without regard to ASCII case), and plans
// the directory's fields. An error, saying why, for anything else: a file
// that is no PE32+ program, one without a symbol table (stripped), a section
// or a name that lies outside the file, a table that is not one, a directory
// already set to another table.
std::expected<DelayDirectoryPlan, std::string> plan_delay_directory(std::span<const unsigned char> image,
                                                                    const std::set<std::string>& libraries);

// The PE checksum of `image`: its 16-bit words summed with carry (the
// checksum field at `checksum_at` left out), plus the file's length.
uint32_t pe_checksum(std::span<const unsigned char> image, std::size_t checksum_at);

}  // namespace zorvik::pe
