/*
 * Implements the strict record reader and the JSON writer declared in json.hpp. Reading drives
 * nlohmann's SAX parser, or the plain scanner, into Sax, which forwards each event to Reader.
 * Reader keeps a stack of Frames and, for every value, takes the Slot it belongs in and dispatches
 * to that slot's Ops. Only the counting pass sees the text one byte at a time through
 * CountingIterator, so only its faults get a line and column. Writer appends to one string, with
 * has_items_ acting as a per-container stack that decides where commas and indentation go.
 */
#include "base/json.hpp"

#include "base/json_value.hpp"
#include "base/json_plain_scan.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

#include "base/unicode.hpp"

namespace velmarix::base::json {

std::string ReadError::text() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string write_sorted(const nlohmann::json& value) {
  // nlohmann::json keeps object members in a std::map, whose order is the
  // ascending byte order of the keys.
  detail::Writer w(0);
  w.value(value);
  return w.take();
}

namespace detail {
namespace {

// Reader::push checks this before adding a frame, so the 129th open object or array fails.
constexpr std::size_t kMaxDepth = 128;

// Hands the parser one byte at a time and records how far it has read, so
// that faults found in the SAX callbacks can name their place in the text.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, const char* begin, std::size_t* consumed)
      : p_(p), begin_(begin), consumed_(consumed) {}
  const char& operator*() const { return *p_; }
  // Each step stores the offset from begin, so once byte k has been passed, consumed_ is k + 1.
  // Both ends share the same counter.
  CountingIterator& operator++() {
    ++p_;
    *consumed_ = static_cast<std::size_t>(p_ - begin_);
    return *this;
  }
  CountingIterator operator++(int) {
    auto old = *this;
    ++*this;
    return old;
  }
  // Only the position is compared; begin_ and consumed_ are the same for both ends of a range.
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  const char* begin_;
  std::size_t* consumed_;
};

// Reads the object or array value of an undeclared key. Every key and element inside goes to the
// skip slot again, so nested containers push further SkipFrames and the depth limit still counts
// them.
class SkipFrame final : public Frame {
 public:
  explicit SkipFrame(bool object) : Frame(object) {}
  bool key(Reader& r, std::string&) override {
    r.next(skip_slot());
    return true;
  }
  Slot element(Reader&) override { return skip_slot(); }
};

// Skip holds no state, so every skip slot can point at this one object.
Skip g_skip;

}  // namespace

Slot skip_slot() { return {&ops_for<Skip>, &g_skip}; }

bool Codec<Skip>::object(Reader& r, Skip&) { return r.push(std::make_unique<SkipFrame>(true)); }
bool Codec<Skip>::array(Reader& r, Skip&) { return r.push(std::make_unique<SkipFrame>(false)); }

bool ValueFrame::key(Reader& r, std::string& key) {
  // operator[] inserts a null member for a new key, and the value's events then fill that member
  // through its slot.
  r.next(slot_for((*v_)[key]));
  return true;
}
Slot ValueFrame::element(Reader&) {
  // The null placeholder is filled by the element's events. back() stays valid because the next
  // push_back comes only after this element is complete.
  v_->push_back(nullptr);
  return slot_for(v_->back());
}

std::string describe_string(const std::string& s) {
  std::string out = "string \"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u{";
      out += kHex[(c >> 4) & 0xf];
      out += kHex[c & 0xf];
      out += '}';
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string describe_real(const std::string& raw) { return "floating point `" + raw + "`"; }

// ---------------------------------------------------------------------------
// Reader

// The SAX interface nlohmann's parser drives.
class Sax {
 public:
  explicit Sax(Reader& r) : r_(r) {}

  bool null() {
    return value([&](Slot s) { return s.ops->null(r_, s.at); });
  }
  bool boolean(bool b) {
    return value([&](Slot s) { return s.ops->boolean(r_, s.at, b); });
  }
  bool number_integer(std::int64_t n) {
    return number([&](Slot s) { return s.ops->sint(r_, s.at, n); });
  }
  bool number_unsigned(std::uint64_t n) {
    return number([&](Slot s) { return s.ops->uint(r_, s.at, n); });
  }
  bool number_float(double d, const std::string& raw) {
    return number([&](Slot s) { return s.ops->real(r_, s.at, d, raw); });
  }
  bool string(std::string& text) {
    return value([&](Slot s) { return s.ops->string(r_, s.at, text); });
  }
  bool binary(nlohmann::json::binary_t&) { return r_.fail("unexpected binary value"); }

  bool start_object(std::size_t) {
    return open([&](Slot s) { return s.ops->object(r_, s.at); });
  }
  bool start_array(std::size_t) {
    return open([&](Slot s) { return s.ops->array(r_, s.at); });
  }
  bool key(std::string& k) {
    // After a key, the parser expects a value; syntax_message relies on this flag when the input
    // ends here.
    r_.expect_value_ = true;
    // The parser reports keys only inside an object, so a frame is open.
    return r_.frames_.back()->key(r_, k);
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // The parser's own offset replaces the counted one. in_number_ is cleared so that position()
  // does not move it back.
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::json::exception& e) {
    r_.consumed_ = position;
    r_.in_number_ = false;
    r_.fail(syntax_message(position, last_token, e.what()));
    return false;
  }

 private:
  template <class F>
  bool value(F&& f) {
    Slot s = r_.take();
    r_.expect_value_ = false;
    // A scalar with no open container is the whole document, so anything after it counts as
    // trailing.
    if (r_.frames_.empty()) r_.root_done_ = true;
    return f(s);
  }
  template <class F>
  bool number(F&& f) {
    // Set only while the callback runs, so a range fault raised there is placed at the number and
    // not at the byte after it.
    r_.in_number_ = true;
    bool ok = value(std::forward<F>(f));
    r_.in_number_ = false;
    return ok;
  }
  template <class F>
  bool open(F&& f) {
    Slot s = r_.take();
    r_.expect_value_ = false;
    return f(s);
  }
  bool close() {
    // end() runs before the pop, so a record's missing-field fault is raised at its closing
    // bracket while the frame is still on the stack.
    bool ok = r_.frames_.back()->end(r_);
    if (!ok) return false;
    r_.frames_.pop_back();
    if (r_.frames_.empty()) r_.root_done_ = true;
    return true;
  }

  // Turns nlohmann's exception text into this library's fixed messages. The order of the checks
  // matters: a finished root comes first, then lexer faults, then end of input, then the parser
  // context.
  std::string syntax_message(std::size_t position, const std::string& last_token, std::string_view what) const {
    // what(): "[json.exception.parse_error.101] parse error at line 1, column 2:
    // syntax error while parsing value - invalid literal; last read: 'x'"
    auto colon = what.find(": ");
    std::string_view detail = colon == std::string_view::npos ? what : what.substr(colon + 2);
    std::string_view context, lexer;
    if (auto dash = detail.find(" - "); dash != std::string_view::npos) {
      context = detail.substr(0, dash);
      lexer = detail.substr(dash + 3);
    } else {
      context = detail;
    }
    const bool at_end = position >= r_.text_.size() || last_token == "<end of input>" ||
                        lexer.find("unexpected end of input") != std::string_view::npos;
    // A complete root followed by anything other than white space.
    if (r_.root_done_ && r_.frames_.empty()) return "trailing characters";
    if (lexer.starts_with("invalid string: missing closing quote")) return "EOF while parsing a string";
    if (lexer.starts_with("invalid string: control character")) {
      return "control character (\\u0000-\\u001F) found while parsing a string";
    }
    if (lexer.starts_with("invalid string: ill-formed UTF-8")) return "invalid unicode code point";
    if (lexer.starts_with("invalid string: surrogate") || lexer.find("\\u") != std::string_view::npos) {
      return "invalid unicode code point";
    }
    if (lexer.starts_with("invalid string")) return "invalid escape";
    if (lexer.starts_with("invalid number")) return "invalid number";
    if (at_end) {
      // Steps back over JSON white space to the last significant byte. Empty text is treated as
      // ending in ',', which gives "EOF while parsing a value".
      std::size_t i = r_.text_.size();
      while (i > 0 &&
             (r_.text_[i - 1] == ' ' || r_.text_[i - 1] == '\t' || r_.text_[i - 1] == '\n' || r_.text_[i - 1] == '\r'))
        --i;
      const char last = i == 0 ? ',' : r_.text_[i - 1];
      // For example `{"a":1,` ends in ',' and reports a missing value, `[1` reports a list and
      // `{"a":1` reports an object.
      if (r_.expect_value_ || last == ',' || last == ':') return "EOF while parsing a value";
      if (!r_.frames_.empty() && !r_.frames_.back()->is_object()) return "EOF while parsing a list";
      return "EOF while parsing an object";
    }
    if (context.find("object key") != std::string_view::npos) return "key must be a string";
    if (context.find("object separator") != std::string_view::npos) return "expected `:`";
    if (context.find("object") != std::string_view::npos) return "expected `,` or `}`";
    if (context.find("array") != std::string_view::npos) return "expected `,` or `]`";
    return "expected value";
  }

  Reader& r_;
};

Slot Reader::take() {
  // The root slot when nothing is open; inside an object the slot chosen by the last key(); inside
  // an array a fresh element from the frame.
  if (frames_.empty()) return root_;
  if (frames_.back()->is_object()) return pending_;
  return frames_.back()->element(*this);
}

std::size_t Reader::position() const {
  std::size_t pos = consumed_;
  // A number ends only when the parser has seen the byte after it.
  if (in_number_ && pos > 0 && (text_[pos - 1] < '0' || text_[pos - 1] > '9')) --pos;
  return pos;
}

bool Reader::fail(std::string message) {
  // Only the first fault is kept; later calls change nothing and still report failure.
  if (failed_) return false;
  failed_ = true;
  if (pass_ != Pass::Counting) {
    error_ = ReadError{std::move(message), 0, 0};  // placed by the counting pass
    return false;
  }
  const std::size_t pos = std::min(position(), text_.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < pos; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  error_ = ReadError{std::move(message), line, pos - line_start};
  return false;
}

bool Reader::push(std::unique_ptr<Frame> frame) {
  // Failing here stops parsing, because the false result travels back through the SAX callback.
  if (frames_.size() >= kMaxDepth) return fail("recursion limit exceeded");
  frames_.push_back(std::move(frame));
  return true;
}

bool Reader::run() {
  // nlohmann's parser skips a byte order mark silently; a record never starts with one.
  if (!text_.empty() && static_cast<unsigned char>(text_[0]) == 0xef) {
    consumed_ = 1;
    return fail("expected value");
  }
  Sax sax(*this);
  const char* begin = text_.data();
  const char* end = begin + text_.size();
  bool ok = false;
  if (pass_ == Pass::Plain) {
    const PlainScan scan = scan_plain_json(text_, sax);
    // Tells read() whether a fast pass is worth trying or the plain scanner has already met a real
    // fault.
    left_plain_form_ = scan == PlainScan::NotPlain;
    return scan == PlainScan::Done && !failed_;
  }
  if (pass_ == Pass::Fast) {
    // strict=true makes content after the value an error; false turns off comment skipping.
    ok = nlohmann::json::sax_parse(begin, end, &sax, nlohmann::json::input_format_t::json, true, false);
  } else {
    CountingIterator first(begin, begin, &consumed_);
    CountingIterator last(end, begin, &consumed_);
    ok = nlohmann::json::sax_parse(first, last, &sax, nlohmann::json::input_format_t::json, true, false);
  }
  // A generic message, in case the parser stopped without any callback recording a fault.
  if (!ok && !failed_) fail("invalid JSON");
  if (ok && !failed_) {
    // nlohmann's lexer takes a NUL byte for the end of the input, so text
    // after one would pass unseen. Inside a string a NUL already fails, so a
    // NUL here stands after the value.
    if (auto nul = text_.find('\0'); nul != std::string_view::npos) {
      consumed_ = nul + 1;
      in_number_ = false;
      return fail("trailing characters");
    }
  }
  return ok && !failed_;
}

// ---------------------------------------------------------------------------
// Writer

void Writer::newline() {
  out_ += '\n';
  // The indent is depth times indent_ spaces; with indent_ 0 nothing is added.
  out_.append(has_items_.size() * static_cast<std::size_t>(indent_), ' ');
}

void Writer::before_value() {
  // A value right after its key takes neither a comma nor a newline; key() already wrote the
  // separator.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // The top-level value has no separator.
  if (has_items_.empty()) return;
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  if (indent_ > 0) newline();
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  has_items_.push_back(false);
}

void Writer::end_object() {
  bool items = has_items_.back();
  has_items_.pop_back();
  // Empty containers stay "{}" or "[]" even when indented.
  if (items && indent_ > 0) newline();
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  has_items_.push_back(false);
}

void Writer::end_array() {
  bool items = has_items_.back();
  has_items_.pop_back();
  if (items && indent_ > 0) newline();
  out_ += ']';
}

void Writer::key(std::string_view name) {
  // Going through string() makes before_value place the comma and newline in front of the key.
  string(name);
  out_ += indent_ > 0 ? ": " : ":";
  after_key_ = true;
}

void Writer::string(std::string_view given) {
  before_value();
  static constexpr char kHex[] = "0123456789abcdef";
  // Bad UTF-8 is repaired exactly as everywhere else in the client, so a
  // written text reads back as the same text any other path would make.
  std::string repaired;
  std::string_view text = given;
  // Repairing first means the escaping loop below only ever sees valid UTF-8.
  if (!is_valid_utf8(given)) {
    repaired = to_valid_utf8(given);
    text = repaired;
  }
  out_ += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\t':
          out_ += "\\t";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\r':
          out_ += "\\r";
          break;
        default:
          if (c < 0x20) {
            out_ += "\\u00";
            out_ += kHex[c >> 4];
            out_ += kHex[c & 0xf];
          } else {
            out_ += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Bytes of multi-byte UTF-8 sequences are copied unescaped.
    out_ += static_cast<char>(c);
    ++i;
  }
  out_ += '"';
}

void Writer::uint(std::uint64_t v) {
  before_value();
  out_ += std::to_string(v);
}

void Writer::sint(std::int64_t v) {
  before_value();
  out_ += std::to_string(v);
}

void Writer::real(double v) {
  before_value();
  // NaN and infinities have no JSON form.
  if (!std::isfinite(v)) {
    out_ += "null";
    return;
  }
  char buf[64];
  // to_chars without a precision gives the shortest text that reads back as the same double.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out_ += text;
  // Keep a whole number recognisable as a floating-point value.
  if (text.find_first_of(".eE") == std::string_view::npos) out_ += ".0";
}

void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    // Discarded values and, further down, binary values have no JSON text and are written as null.
    case T::discarded:
      null();
      break;
    case T::boolean:
      boolean(v.get<bool>());
      break;
    case T::number_unsigned:
      uint(v.get<std::uint64_t>());
      break;
    case T::number_integer:
      sint(v.get<std::int64_t>());
      break;
    case T::number_float:
      real(v.get<double>());
      break;
    case T::string:
      string(v.get_ref<const std::string&>());
      break;
    case T::binary:
      null();
      break;
    case T::array:
      begin_array();
      for (const auto& e : v) value(e);
      end_array();
      break;
    case T::object:
      begin_object();
      // Keys come in nlohmann's own iteration order; write_sorted relies on this.
      for (const auto& [k, e] : v.items()) {
        key(k);
        value(e);
      }
      end_object();
      break;
  }
}

}  // namespace detail
}  // namespace velmarix::base::json
