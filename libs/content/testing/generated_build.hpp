#pragma once
// A generated build for benchmarks: a tree of files of about a given total
// size, its chunks stored compressed in a local chunk folder under their
// hashes, and the manifest text (not signed). Sizes spread over 4 KiB to
// 16 MiB on a log scale; every other file is compressible text, the rest
// incompressible. Reproducible: the same arguments give the same build.
// Not for concurrent use on one work folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmarix::content::testing {

struct Generated {
  std::string path;
  std::uint64_t size = 0;
  bool compressible = false;
};

// `count` files of about `total` bytes in all, sorted by path.
std::vector<Generated> plan_tree(std::uint64_t total, std::size_t count);

// Writes the tree to work/"tree", cuts every file with the build chunking,
// stores the compressed chunks in work/"chunks" by hash and returns the
// manifest text. Ends the process on a failure.
std::string make_build(const std::filesystem::path& work, const std::vector<Generated>& plan);

}  // namespace velmarix::content::testing
