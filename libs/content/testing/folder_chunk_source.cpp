/*
 * Chunk bodies are read with POSIX calls from files in folder_ named by hash and returned
 * unchanged. prepare only records each hash list. Every fetch attempt is counted under mutex_
 * before any check, so rejected names and missing files also appear in the counts. The accessors
 * return copies taken under the lock.
 */
#include "content/testing/folder_chunk_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace velmarix::content::testing {

FolderChunkSource::FolderChunkSource(std::filesystem::path folder) : folder_(std::move(folder)) {}

Status FolderChunkSource::prepare(std::span<const std::string> hashes) {
  platform::MutexLock lock(mutex_);
  prepared_.emplace_back(hashes.begin(), hashes.end());
  return {};
}

Result<std::vector<std::byte>> FolderChunkSource::fetch(std::string_view hash, std::uint64_t max_stored_size) {
  {
    platform::MutexLock lock(mutex_);
    ++counts_[std::string(hash)];
  }
  // A name with a separator or a dot segment would leave the folder.
  if (hash.empty() || hash.find('/') != std::string_view::npos || hash == "." || hash == "..") {
    return std::unexpected(DepotError::Store{"chunk `" + std::string(hash) + "` is not a chunk name"});
  }
  const auto path = folder_ / std::string(hash);
  // O_CLOEXEC keeps the descriptor from passing to child processes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is a store error, unlike other open failures, which are reported as I/O
    // errors.
    if (errno == ENOENT) {
      return std::unexpected(DepotError::Store{"chunk " + std::string(hash) + " is not in the store"});
    }
    return std::unexpected(last_io_error(path));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    auto err = last_io_error(path);
    ::close(fd);
    return std::unexpected(err);
  }
  // Size is checked before allocating, so an oversized file never gets a buffer; a body of exactly
  // max_stored_size bytes is accepted.
  if (static_cast<std::uint64_t>(st.st_size) > max_stored_size) {
    ::close(fd);
    return std::unexpected(integrity_error("chunk " + std::string(hash) + ": stored body is larger than " +
                                           std::to_string(max_stored_size) + " bytes"));
  }
  std::vector<std::byte> body(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < body.size()) {
    const ssize_t n = ::read(fd, body.data() + got, body.size() - got);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes before the size fstat reported means the file ended early, which is reported as
    // an I/O error.
    if (n <= 0) {
      auto err = n < 0 ? last_io_error(path) : io_error(path, std::make_error_code(std::errc::io_error));
      ::close(fd);
      return std::unexpected(err);
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return body;
}

std::vector<std::vector<std::string>> FolderChunkSource::prepared() const {
  platform::MutexLock lock(mutex_);
  return prepared_;
}

std::map<std::string, std::size_t> FolderChunkSource::fetch_counts() const {
  platform::MutexLock lock(mutex_);
  return counts_;
}

std::size_t FolderChunkSource::fetch_count(const std::string& hash) const {
  platform::MutexLock lock(mutex_);
  auto it = counts_.find(hash);
  return it == counts_.end() ? 0 : it->second;
}

std::size_t FolderChunkSource::total_fetches() const {
  platform::MutexLock lock(mutex_);
  std::size_t total = 0;
  // Sums over every hash counted, including names that fetch rejected.
  for (const auto& [hash, n] : counts_) total += n;
  return total;
}

}  // namespace velmarix::content::testing
