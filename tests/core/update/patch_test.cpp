// The delta patch: the record format, its error texts and the DEFLATE envelope.
#include "core/update/patch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "tests/support/update_fixtures.h"

namespace zorvik {
namespace {

using test::PatchRecord;

using test::bytes_of;

constexpr uint64_t kNoBound = UINT64_MAX;

// The new image as text, or "error: <display text>".
std::string patched(const std::string& old, const std::string& patch_file, uint64_t max_image = kNoBound) {
  auto r = apply_update_patch(bytes_of(old), bytes_of(patch_file), max_image);
  if (!r) return "error: " + format_update_error(r.error());
  return std::string(reinterpret_cast<const char*>(r->data()), r->size());
}
std::string patched_stream(const std::string& old, const std::string& stream) {
  return patched(old, test::deflate_raw(stream));
}

const std::string kHeader = test::patch_stream({});

TEST(ApplyUpdatePatch, StoredBlockStreamGivesItsBytes) {
  // A hand-made stored block (BFINAL=1, BTYPE=00): a header and one record
  // copying "hi".
  const std::string stream = kHeader + test::leb128(0) + test::leb128(2) + "hi" + test::zigzag(0);
  std::string file = "\x01";
  file += static_cast<char>(stream.size());
  file += '\0';
  file += static_cast<char>(~stream.size() & 0xff);
  file += '\xff';
  file += stream;
  EXPECT_EQ(patched("", file), "hi");
  // And the same through zlib's stored blocks (level 0).
  EXPECT_EQ(patched("", test::deflate_raw(stream, 0)), "hi");
}

TEST(ApplyUpdatePatch, RecordTable) {
  struct Row {
    std::string name;
    std::string old;
    std::string stream;
    std::string result;
  };
  const std::string old = "\xF0\x01\x02\x03\x04\x05";
  const Row rows[] = {
      {"header only gives an empty image", old, kHeader, ""},
      {"empty record is accepted", old, test::patch_stream({{"", "", 0}}), ""},
      {"add wraps modulo 256", old, test::patch_stream({{"\x20", "", 0}}), "\x10"},
      {"add, copy, seek back and add again", old,
       test::patch_stream({{std::string("\x00\x00", 2), "XY", -2}, {std::string("\x01", 1), "", 0}}),
       std::string("\xF0\x01XY\xF1", 5)},
      {"seek forward then add", old, test::patch_stream({{"", "", 4}, {std::string("\x00\x00", 2), "", 0}}),
       "\x04\x05"},
      {"seek past the end with an add of 0", old, test::patch_stream({{"", "", 100}, {"", "z", 0}}), "z"},
      {"ends right after a seek", old, test::patch_stream({{"", "ab", 3}}), "ab"},
      {"a lone 0x80 where an add length begins", old, test::patch_stream({{"", "ab", 0}}) + "\x80", "ab"},
      {"an add length cut inside many bytes", old, kHeader + "\xff\xff\xff", ""},
      {"tenth LEB128 byte gives bit 63 only", old,
       kHeader + test::leb128(0) + test::leb128(1) + "c" + "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x7e", "c"},
      {"add past the end after a seek", old, test::patch_stream({{"", "", 6}, {std::string("\x00", 1), "", 0}}),
       "error: failed to fill whole buffer"},
      {"add longer than the old image", "ab", test::patch_stream({{"abc", "", 0}}),
       "error: failed to fill whole buffer"},
      {"add bytes cut short", old, kHeader + test::leb128(3) + "a", "error: failed to fill whole buffer"},
      {"copy bytes cut short", old, kHeader + test::leb128(0) + test::leb128(5) + "abc",
       "error: failed to fill whole buffer"},
      {"seek -1 at position 0", old, test::patch_stream({{"", "", -1}}),
       "error: invalid seek to a negative or overflowing position"},
      {"seek overflowing 64 bits", old,
       test::patch_stream({{"", "", INT64_MAX}, {"", "", INT64_MAX}, {"", "", 2}}),
       "error: invalid seek to a negative or overflowing position"},
      {"ends right after copy bytes", old, kHeader + test::leb128(0) + test::leb128(1) + "q", "error: Reached EOF"},
      {"ends right after an add", old, kHeader + test::leb128(1) + "q", "error: Reached EOF"},
      {"ends inside a copy length", old, kHeader + test::leb128(0) + "\x80", "error: Reached EOF"},
      {"ends inside a seek", old, kHeader + test::leb128(0) + test::leb128(0) + "\x81", "error: Reached EOF"},
      {"11-byte add length", old, kHeader + std::string(10, '\x80') + "\x01", "error: Unterminated varint"},
      {"11-byte copy length", old, kHeader + test::leb128(0) + std::string(10, '\x80') + "\x01",
       "error: Unterminated varint"},
  };
  for (const Row& row : rows) EXPECT_EQ(patched_stream(row.old, row.stream), row.result) << row.name;
}

TEST(ApplyUpdatePatch, HeaderFailuresArePatchErrors) {
  struct Row {
    std::string stream;
    PatchHeaderError error;
  };
  const Row rows[] = {
      {std::string("\x00\x10\x00\x00", 4) + std::string("\x00\x10\x00\x00", 4), {PatchHeaderErrorKind::WrongMagic, 4096}},
      {test::patch_stream({}, 0xB1DF, 0x1001), {PatchHeaderErrorKind::WrongVersion, 4097}},
      {std::string("\xDF\xB1\x00", 3), {PatchHeaderErrorKind::CutShort, 0}},
      {std::string("\xDF\xB1\x00\x00\x00\x10", 6), {PatchHeaderErrorKind::CutShort, 0}},
      {"", {PatchHeaderErrorKind::CutShort, 0}},
  };
  for (const Row& row : rows) {
    auto r = apply_update_patch({}, bytes_of(test::deflate_raw(row.stream)), kNoBound);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, UpdateErrorKind::Patch);
    EXPECT_EQ(r.error().text, describe_patch_header_error(row.error));
  }
  EXPECT_EQ(describe_patch_header_error({PatchHeaderErrorKind::WrongMagic, 4096}), "wrong patch magic 4096 (0x00001000)");
  EXPECT_EQ(patched_stream("", test::patch_stream({}, 0xB1DF, 0x1001)),
            "error: patch failed: wrong patch version 4097 (0x00001001)");
}

TEST(ApplyUpdatePatch, DeflateEnvelope) {
  const std::string old = "old bytes of the launcher";
  const std::string fresh = "new bytes of the launcher, longer";
  const std::string file = test::deflate_raw(test::make_delta_stream(old, fresh));
  EXPECT_EQ(patched(old, file), fresh);
  // Bytes after the end of the DEFLATE stream are ignored.
  EXPECT_EQ(patched(old, file + "trailing garbage"), fresh);
  // Cut short: incomplete; cut to nothing: incomplete too.
  EXPECT_EQ(patched(old, file.substr(0, file.size() - 3)), "error: incomplete deflate stream");
  EXPECT_EQ(patched(old, ""), "error: incomplete deflate stream");
  // A block type 3 is not DEFLATE.
  EXPECT_EQ(patched(old, "\x07garbage"), "error: corrupt deflate stream");
  auto r = apply_update_patch(bytes_of(old), bytes_of(std::string("\x07", 1)), kNoBound);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, UpdateErrorKind::Io);
  EXPECT_EQ(r.error().io_kind, IoKind::InvalidInput);
}

TEST(ApplyUpdatePatch, LargeInputCrossesTheDecoderPiecesAndWindows) {
  // Several 32 KiB input pieces and adds far longer than a window of the
  // decompressed stream.
  std::string old(300000, '\0');
  std::string fresh(310000, '\0');
  uint32_t x = 12345;
  for (auto* s : {&old, &fresh})
    for (char& c : *s) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
  const std::string file = test::deflate_raw(test::make_delta_stream(old, fresh), 1);
  ASSERT_GT(file.size(), 3 * kInflateInputPiece);
  ASSERT_GT(fresh.size(), 2 * kPatchWindowSize);
  EXPECT_TRUE(patched(old, file) == fresh);
}

// Bytes that hardly compress, so that a stream of them runs through many of
// the decoder's windows.
std::string noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

TEST(ApplyUpdatePatch, ManySmallRecordsAcrossTheDecoderWindows) {
  // Records of a few bytes each, with lengths and seeks of one to three
  // LEB128 bytes, so that fields of every kind straddle the windows in which
  // the patch is decompressed.
  const std::string old = noise(70000, 7);
  std::vector<PatchRecord> records;
  std::string expected;
  uint64_t pos = 0;
  for (int i = 0; records.size() < 40000; ++i) {
    PatchRecord r;
    const size_t add = static_cast<size_t>(i % 4);
    for (size_t k = 0; k < add; ++k) {
      r.add.push_back(static_cast<char>(i + k));
      expected.push_back(static_cast<char>(old[pos + k] + static_cast<char>(i + k)));
    }
    r.copy = std::string(static_cast<size_t>(i % 7 == 0 ? 130 : i % 3), static_cast<char>('a' + i % 26));
    expected += r.copy;
    // Forward by up to 20000 or back to the start.
    const int64_t forward = (i * 7919) % 20000;
    const uint64_t after_add = pos + add;
    r.seek = after_add + forward + 8 < old.size() ? forward : -static_cast<int64_t>(after_add);
    pos = after_add + r.seek;
    records.push_back(std::move(r));
  }
  const std::string stream = test::patch_stream(records);
  ASSERT_GT(stream.size(), 3 * kPatchWindowSize);
  EXPECT_TRUE(patched(old, test::deflate_raw(stream)) == expected);
  // Records that produce nothing among them, within the bound of the image's own size.
  EXPECT_TRUE(patched(old, test::deflate_raw(stream), expected.size()) == expected);
}

TEST(ApplyUpdatePatch, TheImageIsBoundedByTheAnnouncedSize) {
  const std::string old = "0123456789";
  const std::string fresh = "abcdefghijklmnopqrstuvwxyz";  // 26 bytes
  const std::string file = test::deflate_raw(test::make_delta_stream(old, fresh));
  EXPECT_EQ(patched(old, file, 26), fresh) << "an image of exactly the bound";
  EXPECT_EQ(patched(old, file, 25), "error: patched image is larger than announced (25 bytes max)");
  EXPECT_EQ(patched(old, file, 0), "error: patched image is larger than announced (0 bytes max)");
  EXPECT_EQ(patched(old, test::deflate_raw(kHeader), 0), "") << "an empty image within a bound of 0";
  auto r = apply_update_patch(bytes_of(old), bytes_of(file), 25);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, UpdateErrorKind::Io);
  EXPECT_EQ(r.error().io_kind, IoKind::InvalidData);
}

TEST(ApplyUpdatePatch, ADecompressionBombIsRefusedAtTheBoundBeforeTheRestIsDecompressed) {
  // 8 MiB of zeros copied: DEFLATE packs them into some 8 KiB. Cut in half,
  // the file still decompresses to megabytes before it breaks off; the bound
  // of 64 KiB refuses it long before that, so the cut is never reached.
  const std::string stream = kHeader + test::leb128(0) + test::leb128(8u << 20) + std::string(8u << 20, '\0') +
                             test::zigzag(0);
  const std::string file = test::deflate_raw(stream, 9);
  ASSERT_LT(file.size(), 64u * 1024);
  EXPECT_EQ(patched("", file.substr(0, file.size() / 2), 65536),
            "error: patched image is larger than announced (65536 bytes max)");
  EXPECT_EQ(patched("", file.substr(0, file.size() / 2), 16u << 20), "error: incomplete deflate stream");
  EXPECT_EQ(patched("", file, (8u << 20) - 1), "error: patched image is larger than announced (8388607 bytes max)");
  EXPECT_EQ(patched("", file, 8u << 20).size(), 8u << 20);
}

TEST(ApplyUpdatePatch, ADecoderFailureLaterInThePatchIsTheOneReported) {
  // The records fail early (or the header is wrong) while the DEFLATE
  // stream breaks off far beyond the first window: the decoder's failure is
  // reported, as when the whole patch is decompressed before it is applied.
  const std::string bulk = noise(600000, 3);
  const std::string tail = test::leb128(0) + test::leb128(bulk.size()) + bulk + test::zigzag(0);
  const std::string streams[] = {
      test::patch_stream({{"", "", -1}}) + tail,                      // invalid seek
      kHeader + test::leb128(5) + "ab" + test::leb128(0) + tail,     // add past the old image
      test::patch_stream({}, 0xB1DF, 0x1001) + tail,                  // wrong version
  };
  for (const std::string& stream : streams) {
    const std::string file = test::deflate_raw(stream, 1);
    EXPECT_EQ(patched("abc", file.substr(0, file.size() - 64)), "error: incomplete deflate stream");
    EXPECT_NE(patched("abc", file), "error: incomplete deflate stream") << "whole, the patch's own failure shows";
  }
}

// Records that produce nothing cost work all the same: a patch may hold no
// more records than one for each byte of the announced image and one more.
TEST(ApplyUpdatePatch, TheRecordsAreBoundedByTheAnnouncedSizeEmptyOnesIncluded) {
  const std::string old = "0123456789";
  auto empty_records = [](size_t n) { return std::vector<PatchRecord>(n, PatchRecord{"", "", 0}); };
  auto one_byte_records = [](size_t n) {
    std::vector<PatchRecord> records;
    for (size_t i = 0; i < n; ++i) records.push_back({"", std::string(1, static_cast<char>('a' + i)), 0});
    return records;
  };
  auto join = [](std::vector<PatchRecord> a, const std::vector<PatchRecord>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::string refused = "error: patch has more records than its image allows";
  struct Row {
    std::string name;
    std::vector<PatchRecord> records;
    uint64_t max_image;
    std::string result;
  };
  const Row rows[] = {
      {"one empty record within a bound of 0", empty_records(1), 0, ""},
      {"two empty records within a bound of 0", empty_records(2), 0, refused},
      {"a record for each byte and a last empty one", join(one_byte_records(5), empty_records(1)), 5, "abcde"},
      {"one record more", join(one_byte_records(5), empty_records(2)), 5, refused},
      {"a seek-only record first, then one record", {{"", "", 3}, {"\x01\x01", "x", 0}}, 3, "45x"},
      {"empty records beyond the bound of a short image", empty_records(100), 20, refused},
      {"a small image from a far larger bound", empty_records(100), 200, ""},
  };
  for (const Row& row : rows)
    EXPECT_EQ(patched(old, test::deflate_raw(test::patch_stream(row.records)), row.max_image), row.result) << row.name;
  auto r = apply_update_patch(bytes_of(old), bytes_of(test::deflate_raw(test::patch_stream(empty_records(3)))), 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, UpdateErrorKind::Io);
  EXPECT_EQ(r.error().io_kind, IoKind::InvalidData);
  EXPECT_EQ(patch_records_allowed(UINT64_MAX), UINT64_MAX);
}

TEST(ApplyUpdatePatch, ManyEmptyRecordsAreRefusedAtTheBoundBeforeTheRestIsRead) {
  // 200,000 records of three zero bytes pack into a few KiB; the DEFLATE
  // stream is cut short after them. With a bound of 1000 bytes the 1002nd
  // record is refused, and the cut far beyond it is never reached; without a
  // bound, the whole stream is read up to its cut.
  const std::string stream = test::patch_stream(std::vector<PatchRecord>(200'000, PatchRecord{"", "", 0}));
  const std::string file = test::deflate_raw(stream, 9);
  ASSERT_LT(file.size(), 16u * 1024);
  const std::string cut = file.substr(0, file.size() - 8);
  EXPECT_EQ(patched("", cut, 1000), "error: patch has more records than its image allows");
  EXPECT_EQ(patched("", cut, kNoBound), "error: incomplete deflate stream");
  // An invalid seek in the first record: the decoder's failure is looked
  // for no further than a patch within the bound could reach, so the cut far
  // beyond it does not show.
  const std::string seek_first = test::deflate_raw(test::patch_stream({{"", "", -1}}) + stream.substr(8), 9);
  const std::string seek_file = seek_first.substr(0, seek_first.size() - 8);
  EXPECT_EQ(patched("", seek_file, 1000), "error: invalid seek to a negative or overflowing position");
  EXPECT_EQ(patched("", seek_file, kNoBound), "error: incomplete deflate stream");
}

TEST(ApplyUpdatePatch, AStopRequestEndsTheApplying) {
  const std::string old = noise(300000, 11);
  const std::string fresh = noise(400000, 12);
  const std::string patches[] = {
      test::deflate_raw(test::make_delta_stream(old, fresh), 1),
      test::deflate_raw(test::patch_stream(std::vector<PatchRecord>(100'000, PatchRecord{"", "", 0})), 9),
  };
  std::stop_source stop;
  stop.request_stop();
  for (const std::string& patch : patches) {
    auto r = apply_update_patch(bytes_of(old), bytes_of(patch), kNoBound, stop.get_token());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, UpdateErrorKind::Io);
    EXPECT_EQ(r.error().io_kind, IoKind::Interrupted);
    EXPECT_EQ(format_update_error(r.error()), "the patch was stopped");
    // Without the stop the same patch applies.
    EXPECT_TRUE(apply_update_patch(bytes_of(old), bytes_of(patch), kNoBound).has_value());
  }
}

TEST(ApplyPatchRecords, SmallOutputSpacesResumeMidRecord) {
  const std::string old = "abcdefghij";
  const std::string stream = test::patch_stream({{std::string(10, '\x01'), "XYZ", -10}, {std::string(3, '\0'), "", 0}});
  auto reader = read_patch_header(bytes_of(stream), bytes_of(old));
  ASSERT_TRUE(reader.has_value());
  std::string out;
  uint8_t space[4];
  while (true) {
    auto n = apply_patch_records(*reader, std::span(space, 4));
    ASSERT_TRUE(n.has_value()) << n.error().text;
    if (*n == 0) break;
    out.append(reinterpret_cast<char*>(space), *n);
  }
  EXPECT_EQ(out, "bcdefghijkXYZabc");
  EXPECT_EQ(apply_patch_records(*reader, std::span(space, 0)).value(), 0u);
}

#ifdef __linux__
// The mapping of this process that holds `address`: its start and end, from
// /proc/self/maps.
std::pair<uintptr_t, uintptr_t> mapping_of(const void* address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  const auto at = reinterpret_cast<uintptr_t>(address);
  while (std::getline(maps, line)) {
    unsigned long long begin = 0, end = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx", &begin, &end) == 2 && begin <= at && at < end) return {begin, end};
  }
  return {0, 0};
}

// Grown by doubling to 64 MiB, as a patched image grows, the buffer stays
// one mapping, which the system can move or extend as a whole, with its
// huge-page advice (advice on a part of it would cut it in pieces, and every
// doubling would then copy the block).
TEST(ByteBuffer, GrowsAsOneMappingAndKeepsItsBytes) {
  ByteBuffer buffer;
  uint8_t next = 0;
  while (buffer.size() < (size_t{64} << 20)) {
    ASSERT_TRUE(buffer.reserve_more(buffer.room().size() + 1));
    auto room = buffer.room();
    for (uint8_t& b : room) b = next++;
    buffer.grow_by(room.size());
    const auto [begin, end] = mapping_of(buffer.data());
    ASSERT_NE(end, 0u);
    EXPECT_LE(begin, reinterpret_cast<uintptr_t>(buffer.data()));
    EXPECT_GE(end, reinterpret_cast<uintptr_t>(buffer.data()) + buffer.size())
        << "a buffer of " << buffer.size() << " bytes spans more than one mapping";
  }
  uint8_t expected = 0;
  size_t wrong = 0;
  for (uint8_t b : buffer.bytes()) wrong += b != expected++;
  EXPECT_EQ(wrong, 0u);
  // Moved, the bytes go with it.
  ByteBuffer moved = std::move(buffer);
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(moved.bytes()[1000], static_cast<uint8_t>(1000 % 256));
}
#endif

}  // namespace
}  // namespace zorvik
