// The executable-header checks of a launcher image: a 64-bit Windows GUI
// program whose headers lie inside the file and whose entry point lies in
// one of its sections.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace zorvik {

enum class PeImageErrorKind {
  NoMz,
  BadHeaderOffset,
  NoPeSignature,
  WrongMachine,     // value: machine
  Not64Bit,         // value: optional-header magic
  NotAnExecutable,  // value: characteristics
  WrongSubsystem,   // value: subsystem
  Malformed,        // part: which header
  Truncated,        // end, len
  BadEntryPoint,
};

struct PeImageError {
  PeImageErrorKind kind = PeImageErrorKind::NoMz;
  uint16_t value = 0;
  std::string part;
  uint64_t end = 0;
  uint64_t len = 0;
  bool operator==(const PeImageError&) const = default;
};

// "not a Windows executable (no MZ header)", "not an x64 executable (machine
// 0x014c)", "not a GUI program (subsystem 3)", "malformed headers: section
// count", "truncated: section data ends at N bytes but the file has M", ...
std::string format_pe_image_error(const PeImageError& error);

std::expected<void, PeImageError> validate_pe_image(std::span<const uint8_t> image);

}  // namespace zorvik
