#pragma once
// TestBuild: makes a small build for install tests: files cut into chunks,
// the chunks stored (compressed) in a local chunk folder under their hashes,
// and a VerifiedManifest over it. The envelope carries a placeholder signature:
// install_build never checks signatures itself, it installs what its caller
// already verified.
//
// Not thread-safe; build it on one thread, then share the finished manifest.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "content/manifest.hpp"

namespace velmarix::content::testing {

inline constexpr std::string_view kTestGameId = "7f0c5b8e-3c1a-4d5e-9a7b-2f6e1d0c9b8a";
inline constexpr std::string_view kOtherGameId = "0d9e8f7a-6b5c-4d3e-8f1a-2b3c4d5e6f70";

class TestBuild {
 public:
  // Chunks are stored in `store`; files are cut every `chunk_size` bytes.
  TestBuild(std::filesystem::path store, std::string build_id, std::size_t chunk_size = 1024);

  TestBuild& game(std::string game_id);
  TestBuild& version(std::string version);
  TestBuild& file(std::string path, std::string_view content);
  TestBuild& mutable_file(std::string path, std::string_view content);
  // A file made of explicit parts of chunks added with `chunk`.
  TestBuild& file_from_parts(std::string path, std::vector<Part> parts);
  // Stores one chunk (once per distinct content) and returns its index.
  std::uint32_t chunk(std::string_view content);

  VerifiedManifest finish();

 private:
  std::filesystem::path store_;
  std::size_t chunk_size_;
  Manifest manifest_;
  std::vector<std::string> contents_;  // by chunk index
};

// Reproducible content: incompressible bytes from a seed, or text that compresses well.
std::string random_content(std::size_t size, std::uint64_t seed);
std::string text_content(std::size_t size, std::uint64_t seed);

// The bytes of a file, or "<missing>" when it cannot be read.
std::string read_all(const std::filesystem::path& path);
void write_all(const std::filesystem::path& path, std::string_view content);

// A VerifiedManifest made from a manifest text, for a process that reads it
// back from a file (the envelope is a placeholder as above).
VerifiedManifest verified_from_text(std::string text);

}  // namespace velmarix::content::testing
