#include "install/file_hashing.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "base/blake3_pieces.hpp"
#include "base/hex.hpp"
#include "base/uninitialized_allocator.hpp"
#include "platform/file.hpp"

namespace velmarix::install::detail {
namespace {

static_assert(base::is_blake3_piece_size(kHashPieceSize));

// What went wrong with a file, as bits: pieces of one file may meet several
// of these at once.
constexpr std::uint8_t kGone = 1;     // not there when it was opened
constexpr std::uint8_t kChanged = 2;  // shorter or longer than it must be
constexpr std::uint8_t kFailed = 4;   // could not be opened or read

struct FileState {
  std::uint64_t pieces = 0;
  // The values of every piece but the last, each written by the worker that
  // hashed that piece, read by the one that finishes the file.
  std::vector<base::Blake3ChainingValue> values;
  // Pieces not yet done; whoever takes it to zero finishes the file, after
  // every other piece's value is written.
  std::atomic<std::uint64_t> left{0};
  std::atomic<std::uint8_t> trouble{0};
  // Written only by the worker that set kFailed first.
  std::optional<content::DepotError> error;
  // Written by the worker that finishes the file.
  HashVerdict verdict = HashVerdict::Differs;
};

struct Piece {
  std::size_t file;
  std::uint64_t index;
};

struct Shared {
  std::span<const ExpectedFile> files;
  std::vector<FileState> states;
  std::vector<Piece> pieces;  // in the order of the files
  std::atomic<std::size_t> next{0};
  // A failure ends the hashing: pieces after it are not taken.
  std::atomic<bool> stop{false};

  void mark(std::size_t file, std::uint8_t bit, std::optional<content::DepotError> error = std::nullopt) {
    const std::uint8_t before = states[file].trouble.fetch_or(bit);
    if (bit == kFailed && (before & kFailed) == 0) {
      states[file].error = std::move(error);
      stop.store(true);
    }
  }
};

bool is_not_found(std::error_code ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// A worker's open file and its buffer. Pieces are taken in order, so a
// worker's next piece is most often of the same file and the file stays open
// for it.
class Reader {
 public:
  // `length` bytes of the file at `offset`, and whether the file ends right
  // after them when `at_end` is asked; nothing after marking the file.
  std::optional<std::span<const std::byte>> read(Shared& shared, std::size_t file, std::uint64_t offset,
                                                 std::uint64_t length, bool at_end) {
    const auto& path = shared.files[file].path;
    if (file_ != file || !handle_.is_open()) {
      handle_ = {};
      file_ = file;
      auto opened = platform::File::open_read(path);
      if (!opened) {
        if (is_not_found(opened.error())) {
          shared.mark(file, kGone);
        } else {
          shared.mark(file, kFailed, content::io_error(path, opened.error()));
        }
        return std::nullopt;
      }
      handle_ = std::move(*opened);
    }
    // One byte more than the piece at the end: a file that grew shows it by
    // the same read.
    const std::uint64_t want = length + (at_end ? 1 : 0);
    if (buffer_.size() < want) buffer_.resize(kHashPieceSize + 1);
    auto got = handle_.read_at(offset, std::span(buffer_.data(), want));
    if (!got) {
      shared.mark(file, kFailed, content::io_error(path, got.error()));
      return std::nullopt;
    }
    if (*got != length) {
      shared.mark(file, kChanged);
      return std::nullopt;
    }
    return std::span<const std::byte>(buffer_.data(), length);
  }

 private:
  std::size_t file_ = 0;
  platform::File handle_;
  std::vector<std::byte, base::UninitializedAllocator<std::byte>> buffer_;
};

void finish_file(Shared& shared, Reader& reader, std::size_t file) {
  FileState& state = shared.states[file];
  const ExpectedFile& expected = shared.files[file];
  if (state.trouble.load() == 0) {
    const std::uint64_t offset = (state.pieces - 1) * kHashPieceSize;
    if (auto last = reader.read(shared, file, offset, expected.size - offset, true)) {
      const auto digest = base::blake3_join_pieces(state.values, kHashPieceSize, *last);
      state.verdict = base::to_hex(digest) == expected.hash ? HashVerdict::Matches : HashVerdict::Differs;
      return;
    }
  }
  const std::uint8_t trouble = state.trouble.load();
  state.verdict = (trouble & kGone) != 0 ? HashVerdict::Missing : HashVerdict::Differs;
}

void hash_pieces(Shared& shared) {
  Reader reader;
  for (std::size_t k; !shared.stop.load() && (k = shared.next.fetch_add(1)) < shared.pieces.size();) {
    const Piece piece = shared.pieces[k];
    FileState& state = shared.states[piece.file];
    // The last piece is hashed where the file is finished, with every other
    // value at hand; a file already found wrong is not read further.
    if (piece.index + 1 < state.pieces && state.trouble.load() == 0) {
      if (auto bytes = reader.read(shared, piece.file, piece.index * kHashPieceSize, kHashPieceSize, false)) {
        state.values[piece.index] = base::blake3_piece_value(*bytes, piece.index);
      }
    }
    if (state.left.fetch_sub(1) == 1) finish_file(shared, reader, piece.file);
  }
}

}  // namespace

content::Result<std::vector<HashVerdict>> check_file_hashes(std::span<const ExpectedFile> files, std::size_t workers) {
  Shared shared;
  shared.files = files;
  shared.states = std::vector<FileState>(files.size());
  for (std::size_t f = 0; f < files.size(); ++f) {
    FileState& state = shared.states[f];
    state.pieces = base::blake3_piece_count(files[f].size, kHashPieceSize);
    state.values.resize(state.pieces - 1);
    state.left.store(state.pieces);
    for (std::uint64_t i = 0; i < state.pieces; ++i) shared.pieces.push_back({f, i});
  }
  {
    const std::size_t n = std::clamp<std::size_t>(workers, 1, std::max<std::size_t>(shared.pieces.size(), 1));
    std::vector<std::jthread> threads;
    threads.reserve(n - 1);
    for (std::size_t k = 1; k < n; ++k) threads.emplace_back([&shared] { hash_pieces(shared); });
    hash_pieces(shared);
  }
  // Every piece before the first failure was taken, so every file before the
  // failing one is finished, and the first failure in file order is the one
  // a pass in order would meet.
  std::vector<HashVerdict> verdicts;
  verdicts.reserve(files.size());
  for (auto& state : shared.states) {
    if ((state.trouble.load() & kFailed) != 0) return std::unexpected(std::move(*state.error));
    verdicts.push_back(state.verdict);
  }
  return verdicts;
}

}  // namespace velmarix::install::detail
