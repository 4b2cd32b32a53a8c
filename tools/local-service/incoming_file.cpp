/*
 * Writes an incoming body to a temporary file and renames it over its target only after the data
 * is flushed to disk, so the target name never stands for a partial file. create makes the
 * temporary file fresh. append writes to it until flush closes it. read_back reopens the path to
 * check the size_ bytes counted so far, and place flushes and then renames. The destructor removes
 * the temporary file unless placed_ is set, and both place and a move set it.
 */
#include "local-service/incoming_file.hpp"

#include "local-service/out_of_files.hpp"
#include "platform/fs.hpp"

namespace velmarix::local_service {

std::expected<IncomingFile, std::string> IncomingFile::create(std::filesystem::path temporary,
                                                              std::filesystem::path target, bool owner_only) {
  auto file = platform::File::create_new(temporary, owner_only);
  if (!file) return std::unexpected(file_failure("cannot create " + temporary.string(), file.error()));
  return IncomingFile(std::move(target), std::move(temporary), std::move(*file));
}

IncomingFile::IncomingFile(IncomingFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      file_(std::move(other.file_)),
      size_(other.size_),
      flushed_(other.flushed_),
      placed_(other.placed_) {
  // Marks the moved-from object as placed, so its destructor neither closes the moved handle nor
  // deletes the temporary file that the new object now owns.
  other.placed_ = true;
}

IncomingFile::~IncomingFile() {
  if (placed_) return;
  (void)file_.close();
  (void)platform::remove_file(temporary_);
}

std::expected<void, std::string> IncomingFile::append(std::span<const std::byte> bytes) {
  if (flushed_) return std::unexpected("cannot write " + temporary_.string() + ": it was closed");
  if (auto e = file_.write_all(bytes))
    return std::unexpected("cannot write " + temporary_.string() + ": " + e.message());
  // size_ counts only bytes that write_all fully wrote, and read_back sizes its buffer from it.
  size_ += bytes.size();
  return {};
}

std::expected<std::vector<std::byte>, std::string> IncomingFile::read_back() const {
  // The file is open for writing only.
  auto reader = platform::File::open_read(temporary_);
  if (!reader) return std::unexpected(file_failure("cannot open " + temporary_.string(), reader.error()));
  std::vector<std::byte> bytes(size_);
  std::size_t got = 0;
  while (got < bytes.size()) {
    auto n = reader->read_at(got, std::span(bytes).subspan(got));
    if (!n) return std::unexpected("cannot read " + temporary_.string() + ": " + n.error().message());
    // A zero-byte read before size_ bytes arrive means the file on disk is shorter than the count,
    // which would otherwise loop forever.
    if (*n == 0) return std::unexpected("cannot read " + temporary_.string() + ": it is shorter than written");
    got += *n;
  }
  return bytes;
}

std::expected<void, std::string> IncomingFile::flush() {
  if (flushed_) return {};
  // The data must be on the disk before the rename: after a power loss the
  // name must not stand for a file without its bytes.
  if (auto e = file_.flush_data()) return std::unexpected("cannot flush " + temporary_.string() + ": " + e.message());
  if (auto e = file_.close()) return std::unexpected("cannot close " + temporary_.string() + ": " + e.message());
  // Set only when both the flush and the close succeed; from then on append refuses and another
  // flush returns at once.
  flushed_ = true;
  return {};
}

std::expected<void, std::string> IncomingFile::place() {
  if (target_.empty()) return std::unexpected("cannot place " + temporary_.string() + ": it has no place");
  if (auto flushed = flush(); !flushed) return flushed;
  if (auto e = platform::rename_replace(temporary_, target_)) {
    return std::unexpected("cannot place " + target_.string() + ": " + e.message());
  }
  // If the rename fails, placed_ stays false and the destructor still deletes the temporary file.
  placed_ = true;
  return {};
}

}  // namespace velmarix::local_service
