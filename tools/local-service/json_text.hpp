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
// Pure; any thread.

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

enum class JsonTextError { NotJson, TooDeep };

namespace json_text_detail {

// nlohmann's own builder, refusing an array or object one level too deep
// before it is built: the reader stops there, so neither the reading nor the
// value left behind grows with the input.
template <class Json>
class DepthLimited {
 public:
  explicit DepthLimited(Json& out) : dom_(out, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(typename Json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(typename Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(typename Json::number_float_t value, const typename Json::string_t& text) {
    return dom_.number_float(value, text);
  }
  bool string(typename Json::string_t& value) { return dom_.string(value); }
  bool binary(typename Json::binary_t& value) { return dom_.binary(value); }
  bool key(typename Json::string_t& key) { return dom_.key(key); }
  bool start_object(std::size_t size) { return enter() && dom_.start_object(size); }
  bool start_array(std::size_t size) { return enter() && dom_.start_array(size); }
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

 private:
  bool enter() {
    if (depth_ == kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace json_text_detail

// One JSON value, with nothing but JSON whitespace around it.
template <class Json>
std::expected<Json, JsonTextError> read_json_text(std::string_view text) {
  // A NUL inside a string fails anyway, so one anywhere is refused.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(JsonTextError::NotJson);
  Json value;
  json_text_detail::DepthLimited<Json> sax(value);
  if (!Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true, false)) {
    return std::unexpected(sax.too_deep() ? JsonTextError::TooDeep : JsonTextError::NotJson);
  }
  return value;
}

}  // namespace velmarix::local_service
