/*
 * Checks the headers of an x64 Windows GUI executable by reading little-endian fields straight
 * from the bytes, and words each finding for display. The validator stops at the first finding,
 * and later reads rely on the bounds that earlier checks have proved, so the order of the checks
 * matters. Offsets and sizes are held in 64 bits, so sums of 32-bit header fields cannot wrap.
 */
#include "core/update/pe_image.h"

#include <fmt/format.h>

#include <algorithm>

namespace zorvik {

namespace {

// Indexing a span is unchecked: the caller must have shown that at + 1 lies inside it.
uint16_t u16(std::span<const uint8_t> b, uint64_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
// Each byte is widened to unsigned before its shift, since a promoted int shifted by 24 could
// reach the sign bit.
uint32_t u32(std::span<const uint8_t> b, uint64_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

std::unexpected<PeImageError> finding(PeImageErrorKind kind, uint16_t value = 0) {
  return std::unexpected(PeImageError{kind, value, {}, 0, 0});
}
std::unexpected<PeImageError> malformed(std::string part) {
  return std::unexpected(PeImageError{PeImageErrorKind::Malformed, 0, std::move(part), 0, 0});
}

}  // namespace

std::string format_pe_image_error(const PeImageError& e) {
  switch (e.kind) {
    case PeImageErrorKind::NoMz: return "not a Windows executable (no MZ header)";
    case PeImageErrorKind::BadHeaderOffset: return "PE header offset outside the file";
    case PeImageErrorKind::NoPeSignature: return "no PE signature";
    case PeImageErrorKind::WrongMachine: return fmt::format("not an x64 executable (machine 0x{:04x})", e.value);
    case PeImageErrorKind::Not64Bit: return fmt::format("not a 64-bit image (optional header magic 0x{:04x})", e.value);
    case PeImageErrorKind::NotAnExecutable:
      return fmt::format("a DLL or non-executable image (characteristics 0x{:04x})", e.value);
    case PeImageErrorKind::WrongSubsystem: return fmt::format("not a GUI program (subsystem {})", e.value);
    case PeImageErrorKind::Malformed: return "malformed headers: " + e.part;
    case PeImageErrorKind::Truncated:
      return fmt::format("truncated: section data ends at {} bytes but the file has {}", e.end, e.len);
    case PeImageErrorKind::BadEntryPoint: return "entry point outside the image";
  }
  return {};
}

std::expected<void, PeImageError> validate_pe_image(std::span<const uint8_t> b) {
  const uint64_t n = b.size();
  if (n < 2 || u16(b, 0) != 0x5A4D) return finding(PeImageErrorKind::NoMz);
  if (n < 64) return finding(PeImageErrorKind::BadHeaderOffset);
  const uint64_t p = u32(b, 0x3C);
  // 24 bytes are the 4-byte signature and the 20-byte file header, so the fields up to p + 23 can
  // be read from here on.
  if (p + 24 > n) return finding(PeImageErrorKind::BadHeaderOffset);
  if (b[p] != 'P' || b[p + 1] != 'E' || b[p + 2] != 0 || b[p + 3] != 0) return finding(PeImageErrorKind::NoPeSignature);
  const uint16_t machine = u16(b, p + 4);
  if (machine != 0x8664) return finding(PeImageErrorKind::WrongMachine, machine);
  const uint16_t sections = u16(b, p + 6);
  if (sections == 0 || sections > 96) return malformed("section count");
  const uint64_t s = u16(b, p + 20);
  // 112 bytes are the 64-bit optional header up to its data directories. With the next check, the
  // last fixed field read, the directory count at p + 132, ends at p + 136 = p + 24 + 112, inside
  // the file.
  if (s < 112) return malformed("optional header too small");
  if (p + 24 + s > n) return malformed("optional header outside the file");
  const uint16_t magic = u16(b, p + 24);
  if (magic != 0x20B) return finding(PeImageErrorKind::Not64Bit, magic);
  const uint16_t characteristics = u16(b, p + 22);
  // 0x0002 marks an executable image and 0x2000 a DLL: 0x0022 passes, 0x2022 is refused.
  if ((characteristics & 0x0002) == 0 || (characteristics & 0x2000) != 0)
    return finding(PeImageErrorKind::NotAnExecutable, characteristics);
  const uint16_t subsystem = u16(b, p + 92);
  if (subsystem != 2) return finding(PeImageErrorKind::WrongSubsystem, subsystem);
  const uint64_t directories = u32(b, p + 132);
  // A directory entry takes 8 bytes, so the usual 16 need 16 * 8 + 112 = 240 bytes of optional
  // header.
  if (directories * 8 + 112 > s) return malformed("data directories overflow the optional header");
  const uint64_t entry = u32(b, p + 40);
  const uint64_t image_size = u32(b, p + 80);
  if (entry == 0 || entry >= image_size) return finding(PeImageErrorKind::BadEntryPoint);
  const uint64_t table = p + 24 + s;
  if (table + uint64_t{sections} * 40 > n) return malformed("section table outside the file");
  uint64_t data_end = 0;
  bool entry_inside = false;
  for (uint64_t i = 0; i < sections; ++i) {
    const uint64_t at = table + i * 40;
    const uint64_t virtual_size = u32(b, at + 8);
    const uint64_t virtual_address = u32(b, at + 12);
    const uint64_t raw_size = u32(b, at + 16);
    const uint64_t raw_pointer = u32(b, at + 20);
    // A section with no raw data takes no room in the file, so its pointer must not move the end.
    if (raw_size != 0) data_end = std::max(data_end, raw_pointer + raw_size);
    // The larger size counts: with address 0x1000, virtual size 0x200 and raw size 0x400, an entry
    // point at 0x1300 is inside.
    if (virtual_address <= entry && entry < virtual_address + std::max(virtual_size, raw_size)) entry_inside = true;
  }
  // Only a file that is too short fails; bytes after the last section's data are accepted.
  if (data_end > n) return std::unexpected(PeImageError{PeImageErrorKind::Truncated, 0, {}, data_end, n});
  if (!entry_inside) return finding(PeImageErrorKind::BadEntryPoint);
  return {};
}

}  // namespace zorvik
