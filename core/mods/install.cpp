#include "core/mods/install.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "core/util/win_error.h"
#else
#include <unistd.h>
#endif

#include "core/mods/file_ops.h"
#include "core/util/crypto.h"
#include "core/util/links.h"
#include "core/util/path_text.h"

namespace zorvik {

namespace fs = std::filesystem;

std::string install_failure_text(const InstallFailure& failure) {
  struct Visitor {
    std::string operator()(const std::string& refusal) const { return refusal; }
    std::string operator()(const UpdateError& error) const {
      switch (error.kind) {
        case UpdateErrorKind::NotSigned: return "file không có chữ ký của Thalvoren, đã từ chối";
        case UpdateErrorKind::HashMismatch: return "file tải về bị lỗi hoặc không khớp, sẽ thử lại";
        default: return format_update_error(error);
      }
    }
    std::string operator()(const ApiError& error) const { return format_api_error(error); }
    std::string operator()(const std::error_code& error) const { return write_error_text(error); }
  };
  return std::visit(Visitor{}, failure.cause);
}

namespace {

// The download file: created new (never through a link or over a file that
// is still there), written piece by piece, closed once.
class PartFile {
 public:
  ~PartFile() { close(); }

#ifdef _WIN32
  // No sharing while it is written; CREATE_NEW never opens a file or a link
  // already there. Errors keep their Windows codes (a sharing violation has
  // its own text).
  std::expected<void, std::error_code> create(const fs::path& path) {
    file_ = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return std::unexpected(last_windows_error());
    return {};
  }

  std::expected<void, std::error_code> write(std::string_view bytes) {
    while (!bytes.empty()) {
      DWORD n = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 30));
      if (!::WriteFile(file_, bytes.data(), chunk, &n, nullptr)) return std::unexpected(last_windows_error());
      if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
      bytes.remove_prefix(n);
    }
    return {};
  }

  std::expected<void, std::error_code> close() {
    if (file_ == INVALID_HANDLE_VALUE) return {};
    const bool closed = ::CloseHandle(file_) != 0;
    file_ = INVALID_HANDLE_VALUE;
    if (!closed) return std::unexpected(last_windows_error());
    return {};
  }

  bool is_open() const { return file_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
#else
  std::expected<void, std::error_code> create(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    return {};
  }

  std::expected<void, std::error_code> write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(std::error_code(errno, std::generic_category()));
      }
      if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  std::expected<void, std::error_code> close() {
    if (fd_ < 0) return {};
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    return {};
  }

  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
#endif
};

// SHA-256 of a stream computed on a thread of its own, so the download does
// not wait for the digest: pieces are gathered into blocks of 1 MiB and handed
// over through a queue of at most kMaxQueued blocks (memory stays bounded
// whatever the file's size). The thread starts with the first full block; a
// stream shorter than one block is digested at its end on the caller's
// thread, where a thread of its own would cost more than the digest.
class PipelinedSha256 {
 public:
  PipelinedSha256() = default;
  ~PipelinedSha256() { stop(); }

  void update(std::string_view piece) {
    while (!piece.empty()) {
      size_t take = std::min(piece.size(), kBlock - block_.size());
      block_.append(piece.data(), take);
      piece.remove_prefix(take);
      if (block_.size() == kBlock) hand_over();
    }
  }

  // The digest of everything fed; the object is done afterwards.
  std::string finish_hex() {
    if (!worker_.joinable()) {
      digest_.update(block_);
      block_.clear();
      return digest_.finish_hex();
    }
    if (!block_.empty()) hand_over();
    stop();
    return digest_.finish_hex();
  }

 private:
  static constexpr size_t kBlock = 1 << 20;
  static constexpr size_t kMaxQueued = 4;

  void hand_over() {
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return queue_.size() < kMaxQueued; });
    std::string next;
    if (!spare_.empty()) {
      next = std::move(spare_.back());
      spare_.pop_back();
    }
    queue_.push_back(std::move(block_));
    block_ = std::move(next);
    block_.clear();
    block_.reserve(kBlock);
    ready_.notify_one();
  }

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      ready_.wait(lock, [&] { return !queue_.empty() || done_; });
      if (queue_.empty()) return;
      std::string block = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      digest_.update(block);
      lock.lock();
      if (spare_.size() < 2) spare_.push_back(std::move(block));
      space_.notify_one();
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ready_.notify_one();
    if (worker_.joinable()) worker_.join();
  }

  Sha256 digest_;
  std::string block_;
  std::mutex mutex_;
  std::condition_variable ready_, space_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;
  bool done_ = false;
  std::thread worker_;
};

ApiError io_error(const std::error_code& ec) { return ApiError::io(system_error_text(ec)); }

}  // namespace

std::expected<std::string, ApiError> download_mod_file(const ApiClient& client, const ModEntry& mod,
                                                       const fs::path& temp_path, const ModProgress& progress) {
  PartFile file;
  PipelinedSha256 digest;
  std::optional<uint64_t> announced;
  uint64_t received = 0;
  uint8_t last_percent = 0;

  DownloadSink sink;
  sink.on_start = [&](std::optional<uint64_t> length) -> std::expected<void, ApiError> {
    announced = length;
    std::error_code ignored;
    fs::remove(temp_path, ignored);
    if (auto created = file.create(temp_path); !created) return std::unexpected(io_error(created.error()));
    return {};
  };
  sink.on_piece = [&](std::string_view piece) -> std::expected<void, ApiError> {
    if (!file.is_open()) return std::unexpected(io_error(std::make_error_code(std::errc::bad_file_descriptor)));
    if (auto written = file.write(piece); !written) return std::unexpected(io_error(written.error()));
    digest.update(piece);
    received += piece.size();
    uint8_t percent = 0;
    if (announced && *announced > 0)
      percent = static_cast<uint8_t>(std::min<uint64_t>(100, received * 100 / *announced));
    if (percent != last_percent) {
      last_percent = percent;
      if (progress) progress(mod.name, percent);
    }
    return {};
  };

  auto fetched = api_download_to(client, mod.url, mod.size, kModDownloadTimeout, sink);
  auto closed = file.close();
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  if (!closed) return std::unexpected(io_error(closed.error()));
  return digest.finish_hex();
}

std::expected<void, InstallFailure> install_mod(const ApiClient& client, const GamePaths& paths,
                                                const fs::path& game_dir, const ModEntry& mod,
                                                std::string_view release_key, const ModProgress& progress) {
  auto fail = [](auto cause) { return std::unexpected(InstallFailure{std::move(cause)}); };

  auto install_name = mod_install_name(mod);
  auto target = mod_target_path(mod, paths, game_dir);
  if (!install_name || !target) return fail(std::string("invalid mod entry ") + mod.id);

  if (auto verified = verify_mod_signature(*install_name, mod.sha256, mod.signature, release_key); !verified)
    return fail(verified.error());

  fs::path folder = target->parent_path();
  std::string folder_text = path_text(folder);

  if (mod.kind == ModKind::locres) {
    // Any entry at the target, a link included (not followed).
    bool target_exists = entry_is_link(*target).has_value();
    std::error_code marker_ec;
    bool marked = fs::is_regular_file(fs::status(folder / path_from_utf8(kMarkerFileName), marker_ec));
    if (target_exists && !marked) return fail(folder_text + " đã có file dịch khác, không ghi đè");
  }

  const std::string outside = folder_text +
                              " là liên kết (junction/symlink) hoặc dẫn ra ngoài thư mục game, không ghi vào";
  if (!is_inside_game_dir(game_dir, folder)) return fail(outside);
  {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec);
  }
  if (!is_inside_game_dir(game_dir, folder)) return fail(outside);

  fs::path temp = folder / path_from_utf8(mod.fileName + ".part");
  auto discard_temp = [&] {
    std::error_code ignored;
    fs::remove(temp, ignored);
  };

  auto digest = download_mod_file(client, mod, temp, progress);
  if (!digest) {
    discard_temp();
    return fail(digest.error());
  }
  if (!digests_equal(*digest, mod.sha256)) {
    discard_temp();
    return fail(UpdateError::hash_mismatch());
  }
  {
    if (auto moved = move_file_replacing(temp, *target); !moved) {
      discard_temp();
      return fail(moved.error());
    }
  }

  if (mod.kind == ModKind::locres) {
    if (auto written = replace_file(folder / path_from_utf8(kMarkerFileName), kMarkerContent); !written)
      return fail(written.error());
  } else if (mod.kind == ModKind::pak) {
    if (auto written = write_mod_sigs(paths, game_dir, {mod.fileName}); !written) return fail(written.error());
  }
  return {};
}

}  // namespace zorvik
