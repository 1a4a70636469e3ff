#include "core/games/hash_cache.h"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "core/games/strict_json.h"
#include "core/util/crypto.h"
#include "core/util/path_text.h"
#include "core/util/read_file.h"
#include "core/util/folder_listing.h"
#include "core/util/synced_write.h"
#include "core/util/utf8.h"

namespace zorvik {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

struct Metadata {
  uint64_t size = 0;
  bool regular = false;
  bool before_1970 = false;
  FileTimeNs modified_ns = 0;  // 0 before 1970
  uint64_t place = 0;  // where the file lies on its disk, as far as the listing tells (0: unknown)
};

#ifdef _WIN32
// A file's size and last-write time as the system gives them.
Metadata metadata_of(DWORD size_high, DWORD size_low, const FILETIME& written) {
  Metadata m;
  m.size = (static_cast<uint64_t>(size_high) << 32) | size_low;
  m.regular = true;
  // FILETIME counts 100 ns steps from 1601; 1970 is 11644473600 s later.
  constexpr uint64_t kUnixEpoch = 116444736000000000ull;
  const uint64_t ticks = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  if (ticks < kUnixEpoch) {
    m.before_1970 = true;
  } else {
    m.modified_ns = static_cast<FileTimeNs>(ticks - kUnixEpoch) * 100u;
  }
  return m;
}
#else
Metadata metadata_of(const struct stat& st) {
  Metadata m;
  m.size = static_cast<uint64_t>(st.st_size);
  m.regular = S_ISREG(st.st_mode);
  m.place = static_cast<uint64_t>(st.st_ino);
  if (st.st_mtim.tv_sec < 0) {
    m.before_1970 = true;
  } else {
    m.modified_ns = static_cast<FileTimeNs>(st.st_mtim.tv_sec) * 1'000'000'000u +
                    static_cast<FileTimeNs>(st.st_mtim.tv_nsec);
  }
  return m;
}
#endif

// The size and time of a file as its open handle gave them.
Metadata metadata_of(const FileStamp& stamp) {
  Metadata m;
  m.size = stamp.size;
  m.regular = true;
  if (stamp.seconds < 0) {
    m.before_1970 = true;
  } else {
    m.modified_ns = static_cast<FileTimeNs>(stamp.seconds) * 1'000'000'000u + stamp.nanoseconds;
  }
  return m;
}

// The file's metadata, following links.
std::optional<Metadata> read_metadata(const fs::path& path) {
#ifdef _WIN32
  // The attributes of the file a link or junction leads to.
  HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool got = ::GetFileInformationByHandle(file, &info) != 0;
  const bool disk = ::GetFileType(file) == FILE_TYPE_DISK;
  ::CloseHandle(file);
  if (!got) return std::nullopt;
  Metadata m = metadata_of(info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
  m.regular = disk && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  return m;
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return metadata_of(st);
#endif
}

fs::path path_from_text(std::string_view text) { return path_from_utf8(text); }

// Writes the decimal digits of an unsigned number (up to 128 bits) at `out`;
// returns the end. A value that fits 64 bits is divided as one (a 128-bit
// division is a library call per digit).
template <typename Number>
char* put_digits(char* out, Number value) {
  char digits[40];
  char* end = digits + sizeof digits;
  char* at = end;
  while (value > ~uint64_t{0}) {
    *--at = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  }
  auto small = static_cast<uint64_t>(value);
  do {
    *--at = static_cast<char>('0' + static_cast<int>(small % 10));
    small /= 10;
  } while (small != 0);
  const auto length = static_cast<std::size_t>(end - at);
  std::memcpy(out, at, length);
  return out + length;
}

// How long a string's JSON literal is as put_json_string writes it (quotes
// included); none when the text is not UTF-8 (the library's writer is then
// needed).
std::optional<std::size_t> json_string_length(std::string_view s) {
  std::size_t length = s.size() + 2;
  bool ascii = true;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      ascii = false;
    } else if (u < 0x20) {
      length += (u == '\b' || u == '\f' || u == '\n' || u == '\r' || u == '\t') ? 1 : 5;
    } else if (u == '"' || u == '\\') {
      length += 1;
    }
  }
  if (!ascii && !is_valid_utf8(s)) return std::nullopt;
  return length;
}

// Writes the JSON literal of a UTF-8 text at `out` (the room
// json_string_length asked for is there); returns the end.
char* put_json_string(char* out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  *out++ = '"';
  std::size_t plain_from = 0;
  auto flush = [&](std::size_t to) {
    std::memcpy(out, s.data() + plain_from, to - plain_from);
    out += to - plain_from;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto u = static_cast<unsigned char>(s[i]);
    if (u >= 0x20 && u != '"' && u != '\\') continue;
    flush(i);
    plain_from = i + 1;
    *out++ = '\\';
    switch (u) {
      case '"': *out++ = '"'; break;
      case '\\': *out++ = '\\'; break;
      case '\b': *out++ = 'b'; break;
      case '\f': *out++ = 'f'; break;
      case '\n': *out++ = 'n'; break;
      case '\r': *out++ = 'r'; break;
      case '\t': *out++ = 't'; break;
      default:
        *out++ = 'u';
        *out++ = '0';
        *out++ = '0';
        *out++ = kHex[u >> 4];
        *out++ = kHex[u & 15];
    }
  }
  flush(s.size());
  *out++ = '"';
  return out;
}

// A JSON string literal of `s`, as nlohmann's compact dump writes it: the
// quote and the backslash escaped, control characters as their short
// escapes or \u00xx, everything else (UTF-8 included) as it is. A text that
// is not UTF-8 (never a key made by hash_path_text) takes the library's
// writer, which replaces what is not text.
void append_json_string(std::string& out, std::string_view s) {
  const auto length = json_string_length(s);
  if (!length) {
    out += json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
    return;
  }
  const std::size_t at = out.size();
  out.resize(at + *length);
  put_json_string(out.data() + at, s);
}

// Appends the decimal digits of an unsigned number (up to 128 bits).
template <typename Number>
void append_digits(std::string& out, Number value) {
  char digits[40];
  out.append(digits, put_digits(digits, value));
}

// The cache file in its usual form, read without building a document:
// {"entries":{...}} with only white space around its parts, strings without
// \u escapes, numbers as plain digits. Anything else (another top-level key,
// a \u escape, a number with a sign, fraction or exponent, text that is not
// UTF-8, a damaged file) is left to the general reader, which alone decides
// what is refused; so a text is read the same either way.
class UsualCacheReader {
 public:
  explicit UsualCacheReader(std::string_view text) : text_(text) {}

  // The store, or none when the text is not in the usual form.
  std::optional<HashStore> read() {
    HashStore store;
    store.entries.reserve(text_.size() / 160 + 1);
    if (!(take('{') && string_is("entries") && take(':') && take('{'))) return std::nullopt;
    std::string path;
    if (!take('}')) {
      do {
        HashEntry entry;
        if (!(read_string(path) && take(':') && take('[') && read_digits(entry.size) && take(',') &&
              read_digits(entry.modified_ns) && take(',') && read_string(entry.sha256) && take(']')))
          return std::nullopt;
        store.entries.insert_or_assign(path, std::move(entry));  // a path given twice keeps its last value
      } while (take(','));
      if (!take('}')) return std::nullopt;
    }
    if (!take('}')) return std::nullopt;
    skip_space();
    if (at_ != text_.size()) return std::nullopt;
    return store;
  }

 private:
  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  bool take(char c) {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool string_is(std::string_view expected) {
    std::string got;
    return read_string(got) && got == expected;
  }
  bool read_string(std::string& out) {
    if (!take('"')) return false;
    out.clear();
    bool ascii = true;
    std::size_t plain_from = at_;
    for (; at_ < text_.size(); ++at_) {
      const auto u = static_cast<unsigned char>(text_[at_]);
      if (u == '"') {
        out.append(text_.substr(plain_from, at_ - plain_from));
        ++at_;
        return ascii || is_valid_utf8(out);
      }
      if (u < 0x20) return false;
      if (u >= 0x80) ascii = false;
      if (u != '\\') continue;
      out.append(text_.substr(plain_from, at_ - plain_from));
      if (++at_ >= text_.size()) return false;
      switch (text_[at_]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: return false;  // \u and anything unknown
      }
      plain_from = at_ + 1;
    }
    return false;
  }
  // A JSON integer of digits only (no leading zero) that fits the type.
  template <typename Number>
  bool read_digits(Number& out) {
    skip_space();
    const std::size_t from = at_;
    // Nineteen digits always fit 64 bits and are summed as such; later
    // digits are checked against the type's bound (constants, so that no
    // 128-bit division is made per digit).
    uint64_t head = 0;
    for (; at_ < text_.size() && at_ - from < 19 && text_[at_] >= '0' && text_[at_] <= '9'; ++at_)
      head = head * 10 + static_cast<unsigned>(text_[at_] - '0');
    Number value = static_cast<Number>(head);
    if (at_ - from == 19) {
      constexpr Number kMax = ~Number{0};
      constexpr Number kTenth = kMax / 10;
      constexpr unsigned kLastDigit = static_cast<unsigned>(kMax % 10);
      for (; at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; ++at_) {
        const unsigned d = static_cast<unsigned>(text_[at_] - '0');
        if (value > kTenth || (value == kTenth && d > kLastDigit)) return false;
        value = value * 10 + d;
      }
    }
    const std::size_t length = at_ - from;
    if (length == 0 || (length > 1 && text_[from] == '0')) return false;
    // A fraction or an exponent makes it a number of another kind.
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return false;
    out = value;
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// Whether the entry under `text` is missing or differs from the metadata.
bool needs_hashing_for(const HashStore& store, const std::optional<Metadata>& meta, const std::string& text) {
  if (!meta) return false;
  auto it = store.entries.find(text);
  return it == store.entries.end() || it->second.size != meta->size || it->second.modified_ns != meta->modified_ns;
}

// hash_file_cached with the path's text and its metadata already read.
std::optional<std::pair<uint64_t, std::string>> hash_file_cached_for(HashStore& store, const fs::path& path,
                                                                     const std::string& key,
                                                                     const std::optional<Metadata>& meta,
                                                                     const std::stop_token& stop) {
  if (!meta || meta->before_1970) return std::nullopt;
  if (auto it = store.entries.find(key); it != store.entries.end() && it->second.size == meta->size &&
                                         it->second.modified_ns == meta->modified_ns) {
    return std::pair{meta->size, it->second.sha256};
  }
  // The entry holds the size and time of the bytes hashed: those the open
  // file gave just before its first byte was read.
  auto digest = hash_file_sha256_stamped(path, stop);
  if (!digest) return std::nullopt;
  const Metadata hashed = metadata_of(digest->stamp);
  if (hashed.before_1970) return std::nullopt;
  store.entries[key] = HashEntry{hashed.size, hashed.modified_ns, digest->sha256};
  return std::pair{hashed.size, std::move(digest->sha256)};
}

// Removes the entries whose path is not an existing regular file. The
// entries in `seen` (sorted) belong to files this run found regular and are
// kept without asking again. Returns how many went.
std::size_t prune_entries(HashStore& store, const std::vector<const HashEntry*>& seen) {
  return std::erase_if(store.entries, [&seen](const auto& entry) {
    if (std::ranges::binary_search(seen, &entry.second, std::less<>{})) return false;
    auto meta = read_metadata(path_from_text(entry.first));
    return !meta || !meta->regular;
  });
}

// One regular file of a pass, with the metadata its listing read once.
struct ListedFile {
  std::string key;          // relative folder, "/", name text: becomes the row's path
  uint32_t folder = 0;      // index of its folder in the pass
  uint32_t name_at = 0;     // where the name text starts in `key`
  Metadata meta;
  bool looked_up = false;   // whether its entry was looked up before the digests are taken
  bool scheduled = false;   // whether it was given to the readers
  // The store's entry under its key text when looked up: it stays that key's
  // entry (the pass adds and replaces, it removes nothing), whose value an
  // earlier file of the same key text may have replaced since.
  HashEntry* entry = nullptr;
  uint32_t read_slot = 0;   // its place among the files given to the readers
#ifdef _WIN32
  std::wstring native_name;  // only when the name is not valid UTF-16
#else
  std::string native_name;   // only when the name is not valid UTF-8
#endif

  std::string_view name_text() const { return std::string_view(key).substr(name_at); }
};

// One listed folder of a pass: its path, and the text every file's cache
// key inside it starts with (the key is this followed by the name text).
struct PassFolder {
  fs::path path;
  std::string key_prefix;
};

struct Pass {
  std::vector<PassFolder> folders;
  std::vector<ListedFile> files;  // sorted by key as bytes once listed

  fs::path path_of(const ListedFile& file) const {
    const fs::path& folder = folders[file.folder].path;
    if (!file.native_name.empty()) return folder / file.native_name;
    return folder / path_from_utf8(file.name_text());
  }
  // The file's cache key, built in `out` (whose storage is reused).
  const std::string& text_of(const ListedFile& file, std::string& out) const {
    out.assign(folders[file.folder].key_prefix);
    out.append(file.name_text());
    return out;
  }
};

// Starts a listed file's key: the relative folder and a slash, the name text
// is appended next.
ListedFile new_listed_file(std::string_view folder, uint32_t index, std::size_t name_size) {
  ListedFile file;
  file.key.reserve(folder.size() + 1 + name_size);
  file.key.append(folder);
  file.key.push_back('/');
  file.folder = index;
  file.name_at = static_cast<uint32_t>(file.key.size());
  return file;
}

#ifdef _WIN32
// Appends the UTF-8 form of a UTF-16 name; false, with `out` as it was, when
// the name holds an unpaired surrogate.
bool append_utf16(std::string& out, std::wstring_view name) {
  const std::size_t size = out.size();
  for (std::size_t i = 0; i < name.size(); ++i) {
    char32_t c = static_cast<char16_t>(name[i]);
    if (c >= 0xD800 && c <= 0xDFFF) {
      const char32_t low = i + 1 < name.size() ? static_cast<char16_t>(name[i + 1]) : 0;
      if (c > 0xDBFF || low < 0xDC00 || low > 0xDFFF) {
        out.resize(size);
        return false;
      }
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    append_utf8(out, c);
  }
  return true;
}
#endif

// Told of each listed file as soon as it is in the pass (unsorted yet).
using OnListed = std::function<void(const Pass&, ListedFile&)>;

// Adds the regular files directly inside the folder (links followed) to the
// pass, each with its metadata read once: on Windows the listing itself
// gives a plain file's size and time (only a link is opened, to reach what
// it leads to); elsewhere each entry is read relative to the open folder.
void list_pass_folder(Pass& pass, std::string_view relative, const fs::path& dir, const OnListed& on_listed) {
  const auto index = static_cast<uint32_t>(pass.folders.size());
  // The cache key of a file is the text of the folder's path joined with its
  // name; the joining is the path library's, so the prefix is taken from a
  // one-letter name joined the same way.
  std::string prefix = hash_path_text(dir / "x");
  prefix.pop_back();
  pass.folders.push_back(PassFolder{dir, std::move(prefix)});
#ifdef _WIN32
  WIN32_FIND_DATAW found{};
  const fs::path pattern = dir / L"*";
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring_view name(found.cFileName);
    if (name == L"." || name == L"..") continue;
    Metadata meta;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      auto linked = read_metadata(dir / name);
      if (!linked || !linked->regular) continue;
      meta = *linked;
    } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      continue;
    } else {
      meta = metadata_of(found.nFileSizeHigh, found.nFileSizeLow, found.ftLastWriteTime);
    }
    ListedFile file = new_listed_file(relative, index, name.size());
    if (!append_utf16(file.key, name)) {
      file.key.append(
          utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(name.data()), name.size())));
      file.native_name.assign(name);
    }
    file.meta = meta;
    pass.files.push_back(std::move(file));
    if (on_listed) on_listed(pass, pass.files.back());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
#else
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  const int fd = ::dirfd(listing);
  std::size_t failures = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      // A failed read skips that entry; a folder whose reading keeps failing ends.
      if (errno != 0 && ++failures < kMaxListingErrorsInARow) continue;
      break;
    }
    failures = 0;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
#ifdef _DIRENT_HAVE_D_TYPE
    // A folder or a special file needs no reading; a file, a link or an
    // entry of unknown kind is read (through a link).
    if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
#endif
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    ListedFile file = new_listed_file(relative, index, name.size());
    if (is_valid_utf8(name)) {
      file.key.append(name);
    } else {
      file.key.append(utf8_lossy(name));
      file.native_name.assign(name);
    }
    file.meta = metadata_of(st);
    pass.files.push_back(std::move(file));
    if (on_listed) on_listed(pass, pass.files.back());
  }
  ::closedir(listing);
#endif
}

Pass list_pass(std::string_view game_key, const fs::path& install_folder, const OnListed& on_listed = {}) {
  Pass pass;
  for (std::string_view folder : hashed_folders(game_key))
    list_pass_folder(pass, folder, install_folder / path_from_text(folder), on_listed);
  std::ranges::sort(pass.files, [](const ListedFile& a, const ListedFile& b) {
    if (a.key != b.key) return a.key < b.key;
    // Equal keys (not expected): two names that differ only where the text
    // replaced what could not be converted.
    return a.native_name < b.native_name;
  });
  return pass;
}

// The processors this process may run on.
std::size_t processor_count() {
#ifdef _WIN32
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<std::size_t>(std::popcount(static_cast<uint64_t>(process)));
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

// Whether the disk that holds the folder says that it seeks (a spinning
// disk); none when it cannot be told.
std::optional<bool> disk_seeks(const fs::path& folder) {
#ifdef _WIN32
  wchar_t volume_path[MAX_PATH + 1] = {};
  if (!::GetVolumePathNameW(folder.c_str(), volume_path, MAX_PATH)) return std::nullopt;
  wchar_t volume[64] = {};
  if (!::GetVolumeNameForVolumeMountPointW(volume_path, volume, 64)) return std::nullopt;
  std::wstring device(volume);
  if (!device.empty() && device.back() == L'\\') device.pop_back();  // the volume itself, not its root folder
  // No access rights are needed to ask the device about itself.
  HANDLE handle = ::CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceSeekPenaltyProperty;
  query.QueryType = PropertyStandardQuery;
  DEVICE_SEEK_PENALTY_DESCRIPTOR answer{};
  DWORD returned = 0;
  const bool asked = ::DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &answer,
                                       sizeof answer, &returned, nullptr) != 0;
  ::CloseHandle(handle);
  if (!asked || returned < sizeof answer) return std::nullopt;
  return answer.IncursSeekPenalty != 0;
#else
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  // A partition's queue is its disk's, one folder up.
  const std::string device = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                             std::to_string(minor(st.st_dev));
  for (const char* queue : {"/queue/rotational", "/../queue/rotational"}) {
    auto text = read_file_bytes(device + queue, kSmallFileBytes);  // sysfs gives every file a size of a page
    if (text && !text->empty()) return text->front() == '1';
  }
  return std::nullopt;
#endif
}

// The files a pass gives to be read while it lists, and their digests. Up to
// `readers` threads of the pass's own each read whole files, claiming the
// large files first, the largest first (so that no large file is left to the
// end while the other readers stand idle), then the small ones; the digests
// are taken in any order, by the slot add() gave. The files are handed to the readers a batch
// at a time, so that a reader is woken once for many small files. With one
// reader no thread is started and the caller reads each file as it takes it.
class Reading {
 public:
  using Result = std::expected<FileDigest, std::error_code>;

  // `readers` 0: as many as hash_readers_for the folder, asked when the
  // first file is added.
  Reading(std::size_t readers, fs::path folder, const std::stop_token& stop)
      : readers_(readers), folder_(std::move(folder)), stop_(stop), on_stop_(stop, [this] { wake_all(); }) {}
  ~Reading() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    work_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

  // Gives a file to be read; returns its slot, or none when no reader
  // thread runs (the caller then reads the file itself when it needs it).
  std::optional<uint32_t> add(fs::path path, uint64_t size, uint64_t place) {
    if (readers_ == 0) readers_ = hash_readers_for(folder_);
    if (readers_ <= 1 || no_threads_) return std::nullopt;
    const auto slot = static_cast<uint32_t>(added_++);
    batch_.push_back(Job{size, place, slot, std::move(path)});
    // The first files go at once, so that reading starts with the listing.
    if (batch_.size() >= kBatchFiles || added_ <= readers_) hand_over();
    if (no_threads_) return std::nullopt;
    return slot;
  }

  // How many files were given to the readers.
  std::size_t added() const { return added_; }

  // No more files will be added: a reader that finds none left ends. The
  // small files not claimed yet are claimed from now on in the order of
  // `rank_by_slot` (the order in which the caller takes the digests, so
  // that it can take each soon after it is read); empty keeps the order.
  void close(const std::vector<uint32_t>& rank_by_slot = {}) {
    if (!batch_.empty()) hand_over();
    {
      std::lock_guard lock(mutex_);
      if (!rank_by_slot.empty()) {
        for (auto& job : jobs_) job.order = rank_by_slot[job.slot];
        std::ranges::make_heap(jobs_, claims_later);
      }
      closed_ = true;
    }
    work_.notify_all();
  }

  // The digest of the file in `slot`, waiting for a reader to finish it;
  // a requested stop ends the wait with std::errc::operation_canceled.
  Result take(uint32_t slot) {
    std::unique_lock lock(mutex_);
    waiting_for_ = slot;
    ready_.wait(lock, [&] { return results_[slot].has_value() || stop_.stop_requested(); });
    waiting_for_ = kNoSlot;
    if (!results_[slot]) return std::unexpected(std::make_error_code(std::errc::operation_canceled));
    Result result = std::move(*results_[slot]);
    results_[slot].reset();
    return result;
  }

 private:
  struct Job {
    uint64_t size;
    uint64_t order;  // of the small files: where it lies on the disk, then the caller's rank
    uint32_t slot;
    fs::path path;
  };
  static constexpr uint32_t kNoSlot = ~uint32_t{0};
  static constexpr std::size_t kBatchFiles = 64;

  // Files from this size on are large: their order balances the readers.
  static constexpr uint64_t kLargeFile = 4 * kHashBlockSize;

  // The heap's order: a large file before any small one, the larger first;
  // small files by their order: while the listing goes on, the order they
  // lie on the disk (fewer seeks, and the system's records of neighbouring
  // files are read together), once it has ended the order the caller takes
  // them in; else as given.
  static bool claims_later(const Job& a, const Job& b) {
    const bool a_large = a.size >= kLargeFile;
    const bool b_large = b.size >= kLargeFile;
    if (a_large != b_large) return b_large;
    if (a_large && a.size != b.size) return a.size < b.size;
    if (!a_large && a.order != b.order) return a.order > b.order;
    return a.slot > b.slot;
  }

  // Moves the batch to the readers, starting one more reader while there
  // are more files than readers.
  void hand_over() {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      results_.resize(added_);
      for (auto& job : batch_) {
        jobs_.push_back(std::move(job));
        std::ranges::push_heap(jobs_, claims_later);
      }
      wake = idle_ > 0;
    }
    batch_.clear();
    if (wake) work_.notify_all();
    while (threads_.size() < readers_ && threads_.size() < added_) {
      try {
        threads_.emplace_back([this] { read_files(); });
      } catch (const std::system_error&) {
        // No thread to be had: fewer readers; none at all, and the caller
        // reads every file.
        readers_ = threads_.size();
        no_threads_ = threads_.empty();
        break;
      }
    }
  }

  void wake_all() {
    {
      std::lock_guard lock(mutex_);
    }
    work_.notify_all();
    ready_.notify_all();
  }

  void read_files() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (jobs_.empty() && !closed_ && !quit_ && !stop_.stop_requested()) {
        ++idle_;
        work_.wait(lock);
        --idle_;
      }
      if (quit_ || stop_.stop_requested() || jobs_.empty()) return;
      std::ranges::pop_heap(jobs_, claims_later);
      Job job = std::move(jobs_.back());
      jobs_.pop_back();
      lock.unlock();
      Result result = hash_file_sha256_stamped(job.path, stop_);
      lock.lock();
      results_[job.slot] = std::move(result);
      if (waiting_for_ == job.slot) ready_.notify_one();
    }
  }

  std::size_t readers_;
  const fs::path folder_;
  const std::stop_token stop_;
  bool no_threads_ = false;     // no reader could be started; the caller's
  std::size_t added_ = 0;       // files given so far; the caller's
  std::vector<Job> batch_;      // given but not handed over yet; the caller's
  std::mutex mutex_;
  std::condition_variable work_;   // a file to claim, the end of the list, the end of the pass
  std::condition_variable ready_;  // the digest waited for
  std::vector<Job> jobs_;          // unclaimed, a heap in claims_later order; under mutex_
  std::deque<std::optional<Result>> results_;  // by slot; under mutex_
  uint32_t waiting_for_ = kNoSlot;              // the slot take() waits for; under mutex_
  std::size_t idle_ = 0;                        // readers waiting for a file; under mutex_
  bool closed_ = false;                         // under mutex_
  bool quit_ = false;                           // under mutex_
  std::vector<std::thread> threads_;            // started and joined by the caller's thread
  std::stop_callback<std::function<void()>> on_stop_;
};

// What a pass changed besides the rows.
struct PassOutcome {
  bool store_changed = false;
  std::vector<const HashEntry*> seen;  // the entries of the listed files, sorted
};

// hash_game_files: lists the key's folders while readers already read the
// files whose entries are missing or differ; then takes the files in list
// order, each one's need decided against the store as it stands when it is
// reached (two names whose texts are one key meet the entry the first left),
// so that the store, the rows and the progress are those of one reader going
// through the list. The size and time stored and reported with a digest are
// those the open file gave just before it was read.
std::vector<HashedFile> hash_pass(std::string_view game_key, const fs::path& install_folder, HashStore& store,
                                  HashProgress& progress, const std::stop_token& stop, std::size_t readers,
                                  PassOutcome* outcome) {
  Reading reading(readers, install_folder, stop);
  // The total: the bytes of the files whose entries were missing or
  // differed when the pass began.
  uint64_t total = 0;
  std::string text;
  // Looks the file up and gives it to the readers when its entry is
  // missing or differs.
  auto look_up = [&](const Pass& listed, ListedFile& file) {
    file.looked_up = true;
    auto it = store.entries.find(listed.text_of(file, text));
    if (it != store.entries.end()) file.entry = &it->second;
    if (file.entry != nullptr && file.entry->size == file.meta.size &&
        file.entry->modified_ns == file.meta.modified_ns)
      return false;
    total += file.meta.size;
    // A time before 1970 cannot be stored: such a file gets no row.
    if (file.meta.before_1970) return true;
    if (auto slot = reading.add(listed.path_of(file), file.meta.size, file.meta.place)) {
      file.scheduled = true;
      file.read_slot = *slot;
    }
    return true;
  };
  // While listing, the files are looked up so that the readers start at
  // once, as long as files that need reading keep coming: at least one in
  // kListedPerNeeded of those looked up, after the first kFirstLookUps.
  // When nearly all are cached the rest are looked up once listed and
  // sorted: the store's entries were made in that order, and lookups in
  // the order of a folder's listing (on some systems unrelated to the
  // names) cost far more in the cache misses of a large store.
  constexpr std::size_t kFirstLookUps = 1024;
  constexpr std::size_t kListedPerNeeded = 8;
  std::size_t looked_up = 0;
  std::size_t needed = 0;
  Pass pass = list_pass(game_key, install_folder, [&](const Pass& listed, ListedFile& file) {
    if (looked_up >= kFirstLookUps && needed * kListedPerNeeded < looked_up) return;
    ++looked_up;
    if (look_up(listed, file)) ++needed;
  });
  for (auto& file : pass.files)
    if (!file.looked_up) look_up(pass, file);
  // The files not claimed yet are claimed in list order from now on, the
  // order in which their digests are taken below.
  std::vector<uint32_t> rank_by_slot;
  if (reading.added() > 0) {
    rank_by_slot.resize(reading.added());
    uint32_t rank = 0;
    for (const auto& file : pass.files)
      if (file.scheduled) rank_by_slot[file.read_slot] = rank++;
  }
  reading.close(rank_by_slot);

  uint64_t done = 0;
  std::vector<HashedFile> rows;
  rows.reserve(pass.files.size());
  if (outcome != nullptr) outcome->seen.reserve(pass.files.size());
  for (auto& file : pass.files) {
    if (stop.stop_requested()) break;
    if (file.meta.before_1970) continue;
    // The entry as the store holds it now; one made since the listing
    // (by an earlier file of the same key text) is looked up.
    const HashEntry* entry = file.entry;
    if (entry == nullptr) {
      auto it = store.entries.find(pass.text_of(file, text));
      if (it != store.entries.end()) entry = &it->second;
    }
    const bool need = entry == nullptr || entry->size != file.meta.size || entry->modified_ns != file.meta.modified_ns;
    uint64_t size = file.meta.size;
    if (need) {
      // Read by a reader, or here: with one reader, or when an earlier file
      // of the same key text changed the entry this one was listed against.
      auto digest = file.scheduled ? reading.take(file.read_slot) : hash_file_sha256_stamped(pass.path_of(file), stop);
      if (!digest) continue;
      const Metadata hashed = metadata_of(digest->stamp);
      if (hashed.before_1970) continue;
      size = hashed.size;
      auto [stored, inserted] = store.entries.insert_or_assign(
          pass.text_of(file, text), HashEntry{hashed.size, hashed.modified_ns, std::move(digest->sha256)});
      entry = &stored->second;
      if (outcome != nullptr) outcome->store_changed = true;
      done += size;
      uint64_t percent = total == 0 ? 100 : std::min<uint64_t>(done * 100 / total, 100);
      if (percent != progress.last_percent) {
        progress.last_percent = static_cast<uint8_t>(percent);
        if (progress.cell != nullptr) progress.cell->store(static_cast<uint8_t>(percent));
        if (progress.emit) progress.emit(static_cast<uint8_t>(percent));
      }
    }
    if (outcome != nullptr) outcome->seen.push_back(entry);
    rows.push_back(HashedFile{std::move(file.key), size, entry->sha256});
  }
  if (outcome != nullptr) std::ranges::sort(outcome->seen, std::less<>{});
  return rows;
}

// The store's text when some text in it is not UTF-8 (never a key made by
// hash_path_text): each string written as the library writes it.
std::string hash_store_text_general(const HashStore& store) {
  std::string out = "{\"entries\":{";
  std::size_t length = 0;
  for (const auto& [path, entry] : store.entries) length += path.size() + entry.sha256.size() + 64;
  out.reserve(length + 16);
  bool first = true;
  for (const auto& [path, entry] : store.entries) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, path);
    out += ":[";
    append_digits(out, entry.size);
    out += ',';
    append_digits(out, entry.modified_ns);
    out += ',';
    append_json_string(out, entry.sha256);
    out += "]";
  }
  out += "}}";
  return out;
}

}  // namespace

std::string hash_path_text(const fs::path& path) { return path_to_utf8_lossy(path); }

std::size_t hash_readers_for(const fs::path& folder) {
  if (disk_seeks(folder) == true) return 1;
  return std::min(processor_count(), kMaxHashReaders);
}

std::vector<std::string_view> hashed_folders(std::string_view game_key) {
  if (game_key == "theisle") return {"TheIsle/Content/Paks", "TheIsle/Binaries/Win64"};
  if (game_key == "scum") return {"SCUM/Content/Paks", "SCUM/Binaries/Win64"};
  return {};
}

std::vector<GameFileItem> game_file_list(std::string_view game_key, const fs::path& install_folder) {
  const Pass pass = list_pass(game_key, install_folder);
  std::vector<GameFileItem> items;
  items.reserve(pass.files.size());
  for (const auto& file : pass.files) items.push_back(GameFileItem{file.key, pass.path_of(file)});
  return items;
}

bool needs_hashing(const HashStore& store, const fs::path& path) {
  return needs_hashing_for(store, read_metadata(path), hash_path_text(path));
}

std::optional<std::pair<uint64_t, std::string>> hash_file_cached(HashStore& store, const fs::path& path,
                                                                 const std::stop_token& stop) {
  return hash_file_cached_for(store, path, hash_path_text(path), read_metadata(path), stop);
}

void prune_hash_store(HashStore& store) { prune_entries(store, {}); }

std::optional<HashStore> parse_hash_store(std::string_view text) {
  if (auto usual = UsualCacheReader(text).read()) return usual;
  // `entries` given twice refuses the file; a path given twice keeps its last value.
  auto doc = strict_json::parse(
      text, [](std::size_t depth, std::string_view key) { return depth == 1 && key == "entries"; });
  if (!doc || !doc->is_object()) return std::nullopt;
  auto entries = doc->find("entries");
  if (entries == doc->end() || !entries->is_object()) return std::nullopt;
  HashStore store;
  for (const auto& [path, value] : entries->items()) {
    if (!value.is_array() || value.size() != 3 || !value[2].is_string()) return std::nullopt;
    auto size = strict_json::read_u64(value[0]);
    auto modified = strict_json::read_u128(value[1]);
    if (!size || !modified) return std::nullopt;
    store.entries[path] = HashEntry{*size, *modified, value[2].get<std::string>()};
  }
  return store;
}

HashStore load_hash_store(const fs::path& path) {
  auto text = read_file_bytes(path, kLargeFileBytes);
  if (!text) return {};
  return parse_hash_store(*text).value_or(HashStore{});
}

std::string hash_store_text(const HashStore& store) {
  // The exact length first, so that the text is written once into storage
  // of its size, each part copied straight into place.
  static constexpr std::string_view kHead = "{\"entries\":{";
  static constexpr std::size_t kNumbers = 2 * 40 + 4;  // two numbers at most, ":[", two commas, "]"
  std::size_t room = kHead.size() + 2;
  for (const auto& [path, entry] : store.entries) {
    auto path_length = json_string_length(path);
    auto sha_length = json_string_length(entry.sha256);
    if (!path_length || !sha_length) return hash_store_text_general(store);
    room += *path_length + *sha_length + kNumbers + 1;
  }
  std::string out;
  out.resize_and_overwrite(room, [&](char* const begin, std::size_t) {
    char* at = begin;
    std::memcpy(at, kHead.data(), kHead.size());
    at += kHead.size();
    bool first = true;
    for (const auto& [path, entry] : store.entries) {
      if (!first) *at++ = ',';
      first = false;
      at = put_json_string(at, path);
      *at++ = ':';
      *at++ = '[';
      at = put_digits(at, entry.size);
      *at++ = ',';
      at = put_digits(at, entry.modified_ns);
      *at++ = ',';
      at = put_json_string(at, entry.sha256);
      *at++ = ']';
    }
    *at++ = '}';
    *at++ = '}';
    return static_cast<std::size_t>(at - begin);
  });
  return out;
}

std::expected<void, std::error_code> save_hash_store(const HashStore& store, const fs::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec);
  }
  fs::path temp = path;
  temp.replace_extension("tmp");
  if (auto written = write_file_synced(temp, hash_store_text(store)); !written) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(written.error());
  }
  fs::rename(temp, path, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

std::vector<HashedFile> hash_game_files(std::string_view game_key, const fs::path& install_folder,
                                        HashStore& store, HashProgress& progress, const std::stop_token& stop,
                                        std::size_t readers) {
  return hash_pass(game_key, install_folder, store, progress, stop, readers, nullptr);
}

std::vector<HashedFile> run_gamefile_check_blocking(std::function<void(uint8_t)> emit_progress,
                                                    std::string_view game_key, const fs::path& install_folder,
                                                    const HashStoreHandle& store,
                                                    const ScanPercentCell& percent,
                                                    const std::optional<fs::path>& cache_path,
                                                    const std::stop_token& stop, std::size_t readers) {
  std::lock_guard lock(store->mutex);
  HashProgress progress{101, percent.get(), std::move(emit_progress)};
  PassOutcome outcome;
  auto rows = hash_pass(game_key, install_folder, store->store, progress, stop, readers, &outcome);
  const bool pruned = prune_entries(store->store, outcome.seen) > 0;
  if (outcome.store_changed || pruned) store->unsaved = true;
  // The file is written only when it may differ from the store: writing
  // the same bytes again every minute would change nothing but the disk's wear.
  if (cache_path && store->unsaved) {
    if (save_hash_store(store->store, *cache_path)) store->unsaved = false;
  }
  return rows;
}

}  // namespace zorvik
