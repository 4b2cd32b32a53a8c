#include "app/call_text.hpp"

#include <algorithm>
#include <set>
#include <vector>

namespace velmarix::app {
namespace {

using nlohmann::json;

// The call object, "args" and the argument value itself are the first three
// levels.
constexpr std::size_t kArgumentLevel = 3;
constexpr std::size_t kMaxLevels = kArgumentLevel - 1 + kMaxArgumentDepth;

// Builds the value from nlohmann's parse events. Every open array or object
// is a frame on an explicit stack, so neither reading nor the cut recurses.
class Builder {
 public:
  explicit Builder(CallText& out) : out_(out) {}

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(json::number_integer_t value) { return add(value); }
  bool number_unsigned(json::number_unsigned_t value) { return add(value); }
  bool number_float(json::number_float_t value, const std::string&) { return add(value); }
  bool string(std::string& value) { return add(std::move(value)); }
  bool binary(json::binary_t&) { return add(nullptr); }  // text never holds any
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool key(std::string& key) {
    if (skipped_ > 0) return true;
    if (frames_.size() == 1 && key == "args") {
      // A repeated "args" replaces the earlier one, and so do its flaws.
      out_.flaws.clear();
    } else if (frames_.size() == 2 && in_args()) {
      out_.flaws.erase(key);
    } else if (frames_.size() == kArgumentLevel && in_args()) {
      if (!argument_keys_.insert(key).second) {
        auto& repeated = out_.flaws[frames_[1].key].repeated_keys;
        if (std::find(repeated.begin(), repeated.end(), key) == repeated.end()) repeated.push_back(key);
      }
    }
    frames_.back().key = std::move(key);
    return true;
  }

 private:
  struct Frame {
    json* value;
    std::string key;  // of an object: the member being read
  };

  // Whether the reader is inside the member "args" of the call object, and
  // that member is an object: frames_[1].key is then the argument's key.
  bool in_args() const {
    return frames_.size() >= 2 && frames_[0].value->is_object() && frames_[0].key == "args" &&
           frames_[1].value->is_object();
  }

  json* insert(json value) {
    if (frames_.empty()) {
      out_.value = std::move(value);
      return &out_.value;
    }
    Frame& top = frames_.back();
    if (top.value->is_array()) {
      top.value->push_back(std::move(value));
      return &top.value->back();
    }
    json& member = (*top.value)[top.key];
    member = std::move(value);
    return &member;
  }

  bool add(json value) {
    if (skipped_ == 0) insert(std::move(value));
    return true;
  }

  bool open(json container) {
    if (skipped_ > 0 || frames_.size() == kMaxLevels) {
      if (skipped_++ == 0 && in_args()) out_.flaws[frames_[1].key].too_deep = true;
      return true;
    }
    json* placed = insert(std::move(container));
    frames_.push_back(Frame{placed, {}});
    if (frames_.size() == kArgumentLevel) argument_keys_.clear();
    return true;
  }

  bool close() {
    if (skipped_ > 0) {
      --skipped_;
    } else {
      frames_.pop_back();
    }
    return true;
  }

  CallText& out_;
  std::vector<Frame> frames_;
  // Levels entered below the cut; nothing there is kept.
  std::size_t skipped_ = 0;
  // The keys of the argument object being read.
  std::set<std::string> argument_keys_;
};

}  // namespace

CallText read_call_text(std::string_view text) {
  CallText out;
  Builder builder(out);
  // nlohmann's lexer takes a NUL byte for the end of the input, so text
  // after one would pass unseen; a NUL inside a string fails already, so one
  // anywhere is refused.
  if (text.find('\0') != std::string_view::npos || !json::sax_parse(text.begin(), text.end(), &builder)) {
    out.value = json(json::value_t::discarded);
    out.flaws.clear();
  }
  return out;
}

}  // namespace velmarix::app
