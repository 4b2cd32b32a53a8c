/*
 * TestBuild grows a manifest as files are added. file cuts content into fixed-size pieces. chunk
 * stores each distinct piece compressed in the store folder under its BLAKE3 hash and keeps its
 * plain bytes, which file_from_parts reassembles to size and hash the file. finish works on a
 * copy: it sorts the files, fills in the totals and launch entry, serialises the result and wraps
 * it with a placeholder signature. The free helpers make reproducible content, read and write
 * files, and wrap a manifest text that was read back.
 */
#include "content/testing/test_build.hpp"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "base/blake3.hpp"
#include "content/store.hpp"

namespace velmarix::content::testing {
namespace fs = std::filesystem;

TestBuild::TestBuild(fs::path store, std::string build_id, std::size_t chunk_size)
    : store_(std::move(store)), chunk_size_(chunk_size) {
  fs::create_directories(store_);
  manifest_.format = 1;
  manifest_.game_id = std::string(kTestGameId);
  manifest_.build_id = std::move(build_id);
  manifest_.platform = "linux-x86_64";
  manifest_.version = "1.0.0";
  manifest_.created_at = "2026-01-01T00:00:00Z";
  // Minimum, average and maximum all equal chunk_size, matching the fixed cuts that file makes.
  manifest_.chunking = {"fastcdc-v2020", static_cast<std::uint32_t>(chunk_size), static_cast<std::uint32_t>(chunk_size),
                        static_cast<std::uint32_t>(chunk_size)};
  manifest_.hash = "blake3";
  manifest_.compression = "zstd";
}

TestBuild& TestBuild::game(std::string game_id) {
  manifest_.game_id = std::move(game_id);
  return *this;
}

TestBuild& TestBuild::version(std::string version) {
  manifest_.version = std::move(version);
  return *this;
}

std::uint32_t TestBuild::chunk(std::string_view content) {
  const std::string hash = base::blake3_hex(content);
  // A linear search by hash: identical content gets the existing index and nothing is written
  // again, so files sharing a piece share one chunk.
  for (std::uint32_t i = 0; i < manifest_.chunks.size(); ++i) {
    if (manifest_.chunks[i].hash == hash) return i;
  }
  auto stored = compress_chunk(std::as_bytes(std::span(content.data(), content.size())));
  if (!stored) throw std::runtime_error("compress_chunk: " + stored.error().message());
  std::ofstream out(store_ / hash, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(stored->data()), static_cast<std::streamsize>(stored->size()));
  manifest_.chunks.push_back({hash, content.size(), stored->size()});
  // contents_ is pushed together with manifest_.chunks, so both stay indexed by the same chunk
  // index.
  contents_.emplace_back(content);
  return static_cast<std::uint32_t>(manifest_.chunks.size() - 1);
}

TestBuild& TestBuild::file(std::string path, std::string_view content) {
  std::vector<Part> parts;
  // With chunk_size 1024 and 2500 bytes, the pieces are 1024, 1024 and 452 bytes at offsets 0,
  // 1024 and 2048; empty content gives no parts.
  for (std::size_t at = 0; at < content.size(); at += chunk_size_) {
    const auto piece = content.substr(at, chunk_size_);
    parts.push_back({chunk(piece), 0, piece.size()});
  }
  return file_from_parts(std::move(path), std::move(parts));
}

TestBuild& TestBuild::mutable_file(std::string path, std::string_view content) {
  manifest_.mutable_files.push_back(path);
  return file(std::move(path), content);
}

TestBuild& TestBuild::file_from_parts(std::string path, std::vector<Part> parts) {
  std::string content;
  // contents_.at throws for a chunk index that chunk() never returned; substr clips a length that
  // runs past the chunk's end.
  for (const Part& p : parts) content += contents_.at(p.chunk).substr(p.offset, p.len);
  FileEntry entry;
  entry.path = std::move(path);
  entry.size = content.size();
  entry.hash = base::blake3_hex(content);
  entry.parts = std::move(parts);
  manifest_.files.push_back(std::move(entry));
  return *this;
}

VerifiedManifest TestBuild::finish() {
  Manifest m = manifest_;
  // Only the copy is sorted and totalled; manifest_ keeps insertion order, so more files can be
  // added and finish called again.
  std::sort(m.files.begin(), m.files.end(), [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
  m.install_size = 0;
  for (const auto& f : m.files) m.install_size += f.size;
  m.download_size = 0;
  for (const auto& c : m.chunks) m.download_size += c.stored_size;
  // Launch takes the first file, by sorted path, that is not mutable, and falls back to the first
  // file when all are mutable. With "a.sav" mutable and "bin/run" plain, it is "bin/run"; with no
  // files it is empty.
  m.launch.exe = m.files.empty() ? "" : m.files.front().path;
  for (const auto& f : m.files) {
    if (std::find(m.mutable_files.begin(), m.mutable_files.end(), f.path) == m.mutable_files.end()) {
      m.launch.exe = f.path;
      break;
    }
  }
  auto text = manifest_to_json(m);
  VerifiedManifest out;
  out.manifest = m;
  // The writer refuses nothing a test builds on purpose; without it the
  // record still carries a text naming the build.
  out.envelope.manifest = text ? *text : "{\"build_id\":\"" + m.build_id + "\"}";
  out.envelope.signature = "dGVzdA==";
  out.envelope.key_id = "test";
  // The id is computed from the envelope text, so the fallback text gets one too.
  out.manifest_id = compute_manifest_id(out.envelope.manifest);
  return out;
}

std::string random_content(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(size, '\0');
  // Each 64-bit draw fills 8 bytes, lowest byte first; for size 10 the second draw supplies only 2
  // bytes.
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t v = rng();
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

std::string text_content(std::size_t size, std::uint64_t seed) {
  static const char* kWords[] = {"lantern ", "fall ", "stone ", "river ", "quest ", "ember ", "gate ", "map\n"};
  std::mt19937_64 rng(seed);
  std::string out;
  out.reserve(size + 16);
  while (out.size() < size) out += kWords[rng() % 8];
  out.resize(size);
  return out;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives this marker instead of an error, so a test's comparison
  // fails with a readable value.
  if (!in) return "<missing>";
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_all(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

VerifiedManifest verified_from_text(std::string text) {
  VerifiedManifest out;
  auto parsed = parse_manifest(text);
  if (!parsed) throw std::runtime_error("parse_manifest: " + parsed.error().message());
  out.manifest = std::move(*parsed);
  // The same placeholder signature and key id that finish uses.
  out.envelope = {std::move(text), "dGVzdA==", "test"};
  out.manifest_id = compute_manifest_id(out.envelope.manifest);
  return out;
}

}  // namespace velmarix::content::testing
