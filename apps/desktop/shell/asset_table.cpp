/*
 * Holds the embedded entries and hashes and decodes an entry when asked: get finds the first entry
 * with the key by a linear scan and hands its stored stream to brotli_decode, with the stored
 * length as the first buffer size. script_hashes joins the table-wide list with a document's own
 * list. brotli_decode feeds the stream through the decoder 4 KiB at a time and accepts only a
 * stream that ends exactly where the input ends.
 */
#include "shell/asset_table.hpp"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

namespace velmarix::desktop {

AssetTable::AssetTable(std::vector<AssetEntry> entries, std::vector<std::string> script_hashes,
                       std::map<std::string, std::vector<std::string>, std::less<>> document_hashes)
    : entries_(std::move(entries)),
      script_hashes_(std::move(script_hashes)),
      document_hashes_(std::move(document_hashes)) {}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const AssetEntry& e) { return e.key == key; });
  if (it == entries_.end()) return std::nullopt;
  return brotli_decode(it->stored, it->stored.size());
}

std::vector<std::string> AssetTable::script_hashes(std::string_view document_key) const {
  std::vector<std::string> out = script_hashes_;
  if (auto it = document_hashes_.find(document_key); it != document_hashes_.end()) {
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream, std::size_t size_hint) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(size_hint);
  constexpr std::size_t kWindow = 4096;
  std::array<std::uint8_t, kWindow> window;
  std::size_t offset = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    // Each pass offers at most one window of unread input; with empty input the first call gets
    // nothing, reports that it needs more, and the loop ends as incomplete.
    std::size_t in_chunk = std::min(kWindow, stream.size() - offset);
    const std::uint8_t* next_in = stream.data() + offset;
    std::size_t available_in = in_chunk;
    // Output is drained one window at a time until the decoder stops asking for room, so a file of
    // any size decodes.
    do {
      std::uint8_t* next_out = window.data();
      std::size_t available_out = window.size();
      result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
      out.insert(out.end(), window.data(), next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    offset += in_chunk - available_in;
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) break;
    if (offset >= stream.size()) break;  // truncated: more input needed, none left
  }
  // Success with input left over, such as one trailing byte, still counts as a damaged stream.
  bool complete = result == BROTLI_DECODER_RESULT_SUCCESS && offset == stream.size();
  BrotliDecoderDestroyInstance(state);
  if (!complete) return std::nullopt;
  return out;
}

}  // namespace velmarix::desktop
