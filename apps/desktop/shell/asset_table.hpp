#pragma once
// AssetTable: the web interface compiled into the executable, as an ordered
// list of entries {key, stored bytes}. A key is "/" followed by the file's
// path inside the web build ("/index.html", "/assets/index-<hash>.js"); the
// stored bytes are a complete brotli stream of the file. Beside the entries
// the table carries the script hashes computed when the client was built:
// one for each script file (applies to every document) and, per document,
// one for each non-empty inline script.
//
// Immutable after construction; safe to read from any thread. Nothing is
// cached: every get() decompresses afresh.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmarix::desktop {

struct AssetEntry {
  std::string key;
  std::span<const std::uint8_t> stored;
};

class AssetTable {
 public:
  AssetTable(std::vector<AssetEntry> entries, std::vector<std::string> script_hashes,
             std::map<std::string, std::vector<std::string>, std::less<>> document_hashes);

  // The plain bytes of the asset, or nothing when there is no such key or
  // its stream does not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // Every entry, in table order.
  const std::vector<AssetEntry>& entries() const { return entries_; }

  // The hashes for every document followed by that document's own list;
  // each "'sha256-<base64>'".
  std::vector<std::string> script_hashes(std::string_view document_key) const;

 private:
  std::vector<AssetEntry> entries_;
  std::vector<std::string> script_hashes_;
  std::map<std::string, std::vector<std::string>, std::less<>> document_hashes_;
};

// A complete brotli stream's content, decoded through 4 KiB windows into a
// buffer that starts at `size_hint`; nothing when the stream is damaged or
// truncated.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream, std::size_t size_hint);

// The table of this build's web interface (generated at build time).
const AssetTable& embedded_assets();

}  // namespace velmarix::desktop
