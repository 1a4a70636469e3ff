// The delta patch of a launcher update: one raw DEFLATE stream whose content
// is an 8-byte header (magic 0xB1DF, version 0x1000, little-endian) and
// records that turn the running executable's bytes into the new image. Each
// record: an add length (LEB128) and as many bytes added to the old image's
// bytes modulo 256, a copy length and as many literal bytes, and a seek of
// the old position (zigzag LEB128).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/update/update_error.h"

namespace zorvik {

inline constexpr uint32_t kPatchMagic = 0xB1DF;
inline constexpr uint32_t kPatchVersion = 0x1000;
// Compressed bytes are handed to the decoder in pieces of at most this many.
inline constexpr size_t kInflateInputPiece = 32768;
// Add bytes go through one scratch buffer of this size.
inline constexpr size_t kPatchScratchSize = 4096;

enum class PatchHeaderErrorKind { CutShort, WrongMagic, WrongVersion };
struct PatchHeaderError {
  PatchHeaderErrorKind kind = PatchHeaderErrorKind::CutShort;
  uint32_t value = 0;  // the magic or version read
  bool operator==(const PatchHeaderError&) const = default;
};
// "failed to fill whole buffer", "wrong patch magic 4096 (0x00001000)",
// "wrong patch version 4097 (0x00001001)".
std::string describe_patch_header_error(const PatchHeaderError& error);

struct PatchReader {
  enum class Phase { AddLength, Add, Copy, Finished };
  std::span<const uint8_t> stream;  // the decompressed patch
  size_t pos = 0;                   // in stream
  std::span<const uint8_t> old;     // the running executable's bytes
  uint64_t old_pos = 0;
  Phase phase = Phase::AddLength;
  uint64_t left = 0;  // bytes still to add or to copy
  std::array<uint8_t, kPatchScratchSize> scratch{};
};

// A reader positioned after the header. The reader keeps views of both
// buffers: they must outlive it.
std::expected<PatchReader, PatchHeaderError> read_patch_header(std::span<const uint8_t> stream,
                                                               std::span<const uint8_t> old);

// Fills up to out.size() new bytes; 0 only when out is empty or the patch has
// ended. Failures: "failed to fill whole buffer", "Reached EOF", "Unterminated
// varint", "invalid seek to a negative or overflowing position".
std::expected<size_t, IoFailure> apply_patch_records(PatchReader& reader, std::span<uint8_t> out);

// Bytes in one block of the C heap that grows in place: glibc moves a large
// block's pages (mremap) instead of copying them, and the room not yet written
// is not resident, so growing by doubling costs no more memory than the bytes
// held.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer();
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  std::span<const uint8_t> bytes() const { return {data_, size_}; }
  // At least n bytes of room after the end; false when memory runs out.
  bool reserve_more(size_t n);
  // Room past the end that reserve_more made.
  std::span<uint8_t> room() { return {data_ + size_, capacity_ - size_}; }
  void grow_by(size_t n) { size_ += n; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The whole raw DEFLATE stream decompressed ("incomplete deflate stream",
// "corrupt deflate stream"); bytes after its end are ignored.
std::expected<ByteBuffer, IoFailure> inflate_raw(std::span<const uint8_t> compressed);

// The new image: Io for a decoder or record failure, Patch for a header failure.
std::expected<ByteBuffer, UpdateError> apply_update_patch(std::span<const uint8_t> old,
                                                                   std::span<const uint8_t> patch);

}  // namespace zorvik
