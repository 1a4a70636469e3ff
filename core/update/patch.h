// The delta patch of a launcher update: one raw DEFLATE stream whose content
// is an 8-byte header (magic 0xB1DF, version 0x1000, little-endian) and
// records that turn the running executable's bytes into the new image. Each
// record: an add length (LEB128) and as many bytes added to the old image's
// bytes modulo 256, a copy length and as many literal bytes, and a seek of
// the old position (zigzag LEB128).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "core/update/update_error.h"

namespace zorvik {

inline constexpr uint32_t kPatchMagic = 0xB1DF;
inline constexpr uint32_t kPatchVersion = 0x1000;
// Compressed bytes are handed to the decoder in pieces of at most this many.
inline constexpr size_t kInflateInputPiece = 32768;
// Decompressed bytes arrive in a window of this size while a patch is applied.
inline constexpr size_t kPatchWindowSize = 128 * 1024;

enum class PatchHeaderErrorKind { CutShort, WrongMagic, WrongVersion };
struct PatchHeaderError {
  PatchHeaderErrorKind kind = PatchHeaderErrorKind::CutShort;
  uint32_t value = 0;  // the magic or version read
  bool operator==(const PatchHeaderError&) const = default;
};
// "failed to fill whole buffer", "wrong patch magic 4096 (0x00001000)",
// "wrong patch version 4097 (0x00001001)".
std::string describe_patch_header_error(const PatchHeaderError& error);

// A raw DEFLATE stream (no zlib or gzip wrapper) decompressed piece by piece:
// the compressed bytes go to the decoder at most kInflateInputPiece at a time,
// and each read gives as many decompressed bytes as fit. Bytes after the end
// of the final block are ignored. The compressed bytes must outlive it.
class RawInflater {
 public:
  explicit RawInflater(std::span<const uint8_t> compressed);
  ~RawInflater();
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;

  // Up to out.size() further bytes; 0 only at the end of the stream or for an
  // empty out. Failures: "incomplete deflate stream" (the data ends before the
  // final block does), "corrupt deflate stream", out of memory. After a
  // failure every read repeats it.
  std::expected<size_t, IoFailure> read(std::span<uint8_t> out);
  // Decompresses the rest and drops it: the failure that would come, if any,
  // until `limit` bytes have come out in all or a stop is requested (then
  // none).
  std::expected<void, IoFailure> drain(uint64_t limit, const std::stop_token& stop);
  // The decompressed bytes given out so far.
  uint64_t total_out() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct PatchReader {
  enum class Phase { AddLength, Add, Copy, Finished };
  std::span<const uint8_t> stream;  // the decompressed bytes at hand
  size_t pos = 0;                   // in stream
  // Where further decompressed bytes come from; none when `stream` holds the
  // whole patch. They arrive in `window`, which `stream` then views.
  RawInflater* more = nullptr;
  std::vector<uint8_t> window;
  std::span<const uint8_t> old;  // the running executable's bytes
  uint64_t old_pos = 0;
  Phase phase = Phase::AddLength;
  uint64_t left = 0;  // bytes still to add or to copy
  // Records that may still begin; one more is refused ("patch has more
  // records than its image allows").
  uint64_t records_left = UINT64_MAX;
  // Heard each time further decompressed bytes are fetched: a stopped reader
  // fails with "the patch was stopped".
  std::stop_token stop;
};

// A reader positioned after the header. The reader keeps views of both
// buffers: they must outlive it.
std::expected<PatchReader, PatchHeaderError> read_patch_header(std::span<const uint8_t> stream,
                                                               std::span<const uint8_t> old);

// Fills up to out.size() new bytes; 0 only when out is empty or the patch has
// ended. Failures: "failed to fill whole buffer", "Reached EOF", "Unterminated
// varint", "invalid seek to a negative or overflowing position", the record
// bound and the stop of the reader, and those of the decoder when the reader
// decompresses as it goes.
std::expected<size_t, IoFailure> apply_patch_records(PatchReader& reader, std::span<uint8_t> out);

// Bytes in one block that grows without being copied, so that growing by
// doubling costs no more memory than the bytes held (room not yet written is
// not resident). On Linux the block is a mapping of its own, asked for huge
// pages as a whole and grown by moving its pages (mremap); elsewhere a block
// of the C heap.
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
  void release();
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The records a patch for an image of at most `max_image` bytes may hold: a
// generator writes each record where a stretch of the new image begins (the
// end of the image included), so one more than the image's bytes.
uint64_t patch_records_allowed(uint64_t max_image);

// The new image, decompressing the patch as it is applied, so that neither
// the whole decompressed stream nor a copy of it is held. The work is bounded
// by `max_image` as well as the image: an image that would grow beyond it is
// refused as soon as it would ("patched image is larger than announced
// (<max_image> bytes max)"), and so is a patch with more records than
// patch_records_allowed, records that produce nothing included. Io for a
// decoder or record failure, Patch for a header failure; a decoder failure
// in the patch is the one returned, as if it had been decompressed first (as
// far as a patch within the bounds reaches). A stop request ends the work
// with Io "the patch was stopped".
std::expected<ByteBuffer, UpdateError> apply_update_patch(std::span<const uint8_t> old, std::span<const uint8_t> patch,
                                                          uint64_t max_image, const std::stop_token& stop = {});

}  // namespace zorvik
