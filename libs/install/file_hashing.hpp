#pragma once
// Whether files hold the content a build gives them, hashed on a few scoped
// workers that end before the call returns. A file larger than a piece is cut
// into pieces of BLAKE3's tree (base/blake3_pieces), so that one large file
// spreads over the workers as well as many small ones do. Keeps no state;
// any thread may call it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "content/error.hpp"

namespace velmarix::install::detail {

// One file and what it must hold: `size` bytes whose BLAKE3 is `hash`.
struct ExpectedFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::string_view hash;
};

enum class HashVerdict : std::uint8_t { Matches, Differs, Missing };

// The pieces the files are cut into: 1 MiB, so that a piece read by one call
// is still in the processor's cache when it is hashed.
inline constexpr std::uint64_t kHashPieceSize = 1 << 20;

// A verdict per file, in the order of `files`: Missing for a file that is not
// there (deleted since its metadata was read), Differs for one of another size
// or content. Pieces are taken in the order of `files`, so the error is the
// one a pass over the files one after another would meet first: Io when a file
// that is there cannot be opened or read. At most `workers` threads hash,
// the calling thread among them.
content::Result<std::vector<HashVerdict>> check_file_hashes(std::span<const ExpectedFile> files, std::size_t workers);

}  // namespace velmarix::install::detail
