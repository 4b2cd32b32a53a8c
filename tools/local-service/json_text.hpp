#pragma once
// Reading JSON text: request bodies and the JSON the service keeps in its
// database. nlohmann's reader builds a value without recursing, but copying,
// comparing and writing a value recurse once per level, so a body nested
// 100,000 levels deep would overflow the stack the first time anything
// touched it, and so would such a body kept and read back. read_json_text
// stops at a fixed depth instead. It also refuses a NUL byte, which nlohmann's
// lexer takes for the end of the input, so that text after one cannot pass
// unseen.
//
// Width is bounded too: a value takes far more memory than its text ("{}" is
// two bytes of text and some 64 bytes of map and slot), so a body of empty
// objects would take twenty times its size. The reader charges each part of
// the value as it builds it and stops once the value would take more than
// kJsonBytesPerTextByte times the text and kJsonSmallTextAllowance besides.
//
// Pure; any thread.

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmarix::local_service {

// The levels of arrays and objects a value may have. The client's events
// hold its commands' arguments (64 levels) inside three of their own and a
// batch's two; the client's own readers stop at 128 as well.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The memory a value read from a text may take: four bytes for each byte of
// the text, and 1 MiB more. The records the service reads take less than
// eight times their text (an event batch, whose envelopes hold many short
// fields, about seven), so the allowance carries the small bodies, and a large
// one (a declaration, whose manifest is one string) takes about its size.
inline constexpr std::size_t kJsonBytesPerTextByte = 4;
inline constexpr std::size_t kJsonSmallTextAllowance = std::size_t{1} << 20;

enum class JsonTextError { NotJson, TooDeep, TooLarge };

namespace json_text_detail {

// What the parts of a value take on the heap (nlohmann over libstdc++ and
// glibc's allocator, with its 16-byte steps), as the reader charges them.
// An array's elements sit in a vector that doubles as it fills: each new
// block is charged whole when it is taken, and the blocks it replaced are
// never refunded, which covers the moment both are held.
inline constexpr std::size_t kElementSize = 16;
inline constexpr std::size_t kMemberCost = 96;  // a map node: its links, the key and the value
inline constexpr std::size_t kObjectCost = 64;  // the map itself
inline constexpr std::size_t kArrayCost = 32;   // the vector itself
inline constexpr std::size_t kStringCost = 48;  // the string itself, holding up to 15 bytes
inline constexpr std::size_t kShortText = 15;
inline constexpr std::size_t kTextBlockCost = 24;  // a longer text's own block, beyond its bytes

inline std::size_t text_cost(std::size_t size) { return size > kShortText ? size + kTextBlockCost : 0; }

// nlohmann's own builder, refusing an array or object one level too deep,
// or any part beyond the memory budget, before it is built: the reader stops
// there, so neither the reading nor the value left behind grows with the
// input.
template <class Json>
class BoundedBuilder {
 public:
  BoundedBuilder(Json& out, std::size_t budget) : dom_(out, false), budget_(budget) {}

  bool null() { return slot() && dom_.null(); }
  bool boolean(bool value) { return slot() && dom_.boolean(value); }
  bool number_integer(typename Json::number_integer_t value) { return slot() && dom_.number_integer(value); }
  bool number_unsigned(typename Json::number_unsigned_t value) { return slot() && dom_.number_unsigned(value); }
  bool number_float(typename Json::number_float_t value, const typename Json::string_t& text) {
    return slot() && dom_.number_float(value, text);
  }
  bool string(typename Json::string_t& value) {
    return slot() && charge(kStringCost + text_cost(value.size())) && dom_.string(value);
  }
  bool binary(typename Json::binary_t& value) { return slot() && charge(value.size()) && dom_.binary(value); }
  bool key(typename Json::string_t& key) { return charge(kMemberCost + text_cost(key.size())) && dom_.key(key); }
  bool start_object(std::size_t size) {
    return slot() && charge(kObjectCost) && enter(true) && dom_.start_object(size);
  }
  bool start_array(std::size_t size) { return slot() && charge(kArrayCost) && enter(false) && dom_.start_array(size); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
    return dom_.parse_error(position, token, e);
  }

  bool too_deep() const { return too_deep_; }
  bool too_large() const { return too_large_; }

 private:
  // A value's place in its parent: an array's element, or nothing more for
  // an object's member (its key paid for the node) or the root.
  bool slot() {
    if (depth_ == 0 || in_object_[depth_ - 1]) return true;
    std::size_t& elements = elements_[depth_ - 1];
    // A full vector (0, 1, 2, 4, ... elements) takes a block twice as large.
    const bool grows = (elements & (elements - 1)) == 0;
    ++elements;
    return !grows || charge(kElementSize * std::max<std::size_t>(1, 2 * (elements - 1)));
  }

  bool charge(std::size_t cost) {
    if (cost > budget_) {
      too_large_ = true;
      return false;
    }
    budget_ -= cost;
    return true;
  }

  bool enter(bool object) {
    if (depth_ == kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    in_object_[depth_] = object;
    elements_[depth_] = 0;
    ++depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t budget_;
  std::size_t depth_ = 0;
  // Whether each open level is an object (else an array), and an array's
  // elements so far.
  std::bitset<kMaxJsonDepth> in_object_;
  std::array<std::size_t, kMaxJsonDepth> elements_{};
  bool too_deep_ = false;
  bool too_large_ = false;
};

}  // namespace json_text_detail

// One JSON value, with nothing but JSON whitespace around it.
template <class Json>
std::expected<Json, JsonTextError> read_json_text(std::string_view text) {
  // A NUL inside a string fails anyway, so one anywhere is refused.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(JsonTextError::NotJson);
  Json value;
  json_text_detail::BoundedBuilder<Json> sax(value, kJsonBytesPerTextByte * text.size() + kJsonSmallTextAllowance);
  if (!Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true, false)) {
    if (sax.too_deep()) return std::unexpected(JsonTextError::TooDeep);
    if (sax.too_large()) return std::unexpected(JsonTextError::TooLarge);
    return std::unexpected(JsonTextError::NotJson);
  }
  return value;
}

}  // namespace velmarix::local_service
