#pragma once
// A quick reader for plain JSON, the form the client's own records and most
// answers take: objects, arrays, strings without \u escapes, integers that
// fit 64 bits, true, false and null, with JSON white space between. It drives
// the same SAX handler as nlohmann's parser, and for every text it accepts it
// gives exactly the events that parser gives. It reads straight from memory
// and sizes each string once, where nlohmann's lexer copies every byte of a
// string into two growing buffers: the envelope in an installed.json holds a
// manifest of many megabytes as one string.
//
// Anything beyond that plain form -- a fraction or exponent, an integer out of
// range, a \u escape, bytes that are not UTF-8, a control character, any
// syntax fault, text after the value -- ends the scan with NotPlain, and the
// caller reads the text again with nlohmann's parser, so every fault and
// every rarer form is judged by that parser alone. A handler that refuses an
// event ends it with Stopped.
//
// Stateless; any thread may call it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace velmarix::base::json::detail {

enum class PlainScan { Done, Stopped, NotPlain };

template <class Handler>
class PlainScanner {
 public:
  PlainScanner(std::string_view text, Handler& handler)
      : p_(text.data()), end_(text.data() + text.size()), h_(handler) {}

  PlainScan run() {
    // Containers open around the current place: true for an object.
    std::vector<bool> open;
    skip_white_space();
    for (;;) {
      // A value starts here.
      if (p_ == end_) return PlainScan::NotPlain;
      switch (*p_) {
        case '{':
          ++p_;
          if (!h_.start_object(kUnknownSize)) return PlainScan::Stopped;
          skip_white_space();
          if (p_ != end_ && *p_ == '}') {
            ++p_;
            if (!h_.end_object()) return PlainScan::Stopped;
            break;
          }
          open.push_back(true);
          if (auto r = key(); r != PlainScan::Done) return r;
          continue;
        case '[':
          ++p_;
          if (!h_.start_array(kUnknownSize)) return PlainScan::Stopped;
          skip_white_space();
          if (p_ != end_ && *p_ == ']') {
            ++p_;
            if (!h_.end_array()) return PlainScan::Stopped;
            break;
          }
          open.push_back(false);
          continue;
        case '"': {
          std::string s;
          if (!string(s)) return PlainScan::NotPlain;
          if (!h_.string(s)) return PlainScan::Stopped;
          break;
        }
        case 't':
          if (!literal("true")) return PlainScan::NotPlain;
          if (!h_.boolean(true)) return PlainScan::Stopped;
          break;
        case 'f':
          if (!literal("false")) return PlainScan::NotPlain;
          if (!h_.boolean(false)) return PlainScan::Stopped;
          break;
        case 'n':
          if (!literal("null")) return PlainScan::NotPlain;
          if (!h_.null()) return PlainScan::Stopped;
          break;
        default:
          if (auto r = number(); r != PlainScan::Done) return r;
          break;
      }

      // A value ended: close containers until one continues.
      for (;;) {
        skip_white_space();
        if (open.empty()) return p_ == end_ ? PlainScan::Done : PlainScan::NotPlain;
        if (p_ == end_) return PlainScan::NotPlain;
        const char c = *p_++;
        if (c == ',') {
          skip_white_space();
          if (open.back()) {
            if (auto r = key(); r != PlainScan::Done) return r;
          }
          break;
        }
        if (c != (open.back() ? '}' : ']')) return PlainScan::NotPlain;
        if (!(open.back() ? h_.end_object() : h_.end_array())) return PlainScan::Stopped;
        open.pop_back();
      }
    }
  }

 private:
  static constexpr std::size_t kUnknownSize = static_cast<std::size_t>(-1);

  void skip_white_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // A key, its colon and the white space before its value.
  PlainScan key() {
    if (p_ == end_ || *p_ != '"') return PlainScan::NotPlain;
    std::string k;
    if (!string(k)) return PlainScan::NotPlain;
    if (!h_.key(k)) return PlainScan::Stopped;
    skip_white_space();
    if (p_ == end_ || *p_ != ':') return PlainScan::NotPlain;
    ++p_;
    skip_white_space();
    return PlainScan::Done;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  PlainScan number() {
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    const char* digits = p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return PlainScan::NotPlain;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    // A fraction, an exponent or a leading zero before more digits.
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E' || (*p_ >= '0' && *p_ <= '9'))) {
      return PlainScan::NotPlain;
    }
    std::uint64_t value = 0;
    for (const char* d = digits; d != p_; ++d) {
      const auto digit = static_cast<std::uint64_t>(*d - '0');
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return PlainScan::NotPlain;
      value = value * 10 + digit;
    }
    if (!negative) return h_.number_unsigned(value) ? PlainScan::Done : PlainScan::Stopped;
    constexpr auto kMinMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    if (value > kMinMagnitude) return PlainScan::NotPlain;
    const std::int64_t n =
        value == kMinMagnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value);
    return h_.number_integer(n) ? PlainScan::Done : PlainScan::Stopped;
  }

  // The bytes of one well-formed UTF-8 sequence starting at `p`, or 0.
  static std::size_t utf8_length(const char* p, const char* end) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(p[i]); };
    const auto in = [](unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
    const unsigned char lead = at(0);
    const auto left = static_cast<std::size_t>(end - p);
    if (in(lead, 0xC2, 0xDF)) return left >= 2 && in(at(1), 0x80, 0xBF) ? 2 : 0;
    if (in(lead, 0xE0, 0xEF)) {
      if (left < 3) return 0;
      const unsigned lo = lead == 0xE0 ? 0xA0 : 0x80;
      const unsigned hi = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
      return in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (in(lead, 0xF0, 0xF4)) {
      if (left < 4) return 0;
      const unsigned lo = lead == 0xF0 ? 0x90 : 0x80;
      const unsigned hi = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
      return in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
  }

  // The string starting at the opening quote, into `out`.
  bool string(std::string& out) {
    ++p_;
    const char* start = p_;
    bool escaped = false;
    // First find its end, so that the text is sized once.
    for (;;) {
      while (p_ != end_ && kPlainByte[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c == '\\') {
        if (end_ - p_ < 2) return false;
        switch (p_[1]) {
          case '"':
          case '\\':
          case '/':
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
            break;
          default:
            return false;  // \u and anything else
        }
        escaped = true;
        p_ += 2;
        continue;
      }
      if (c < 0x80) return false;  // a control character
      const std::size_t n = utf8_length(p_, end_);
      if (n == 0) return false;
      p_ += n;
    }
    const char* close = p_;
    ++p_;
    if (!escaped) {
      out.assign(start, close);
      return true;
    }
    // The unescaped text is never longer than the escaped one; its room is
    // written, not zero-filled first (a manifest inside a record is megabytes).
    out.resize_and_overwrite(static_cast<std::size_t>(close - start), [&](char* data, std::size_t) {
      char* w = data;
      for (const char* r = start; r != close; ++r) {
        if (*r != '\\') {
          *w++ = *r;
          continue;
        }
        ++r;
        switch (*r) {
          case 'b':
            *w++ = '\b';
            break;
          case 'f':
            *w++ = '\f';
            break;
          case 'n':
            *w++ = '\n';
            break;
          case 'r':
            *w++ = '\r';
            break;
          case 't':
            *w++ = '\t';
            break;
          default:
            *w++ = *r;
            break;  // '"', '\\', '/'
        }
      }
      return static_cast<std::size_t>(w - data);
    });
    return true;
  }

  // Bytes that stand for themselves inside a string: printable ASCII but '"'
  // and '\'.
  static constexpr auto kPlainByte = [] {
    std::array<bool, 256> t{};
    for (unsigned c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
    return t;
  }();

  const char* p_;
  const char* end_;
  Handler& h_;
};

template <class Handler>
PlainScan scan_plain_json(std::string_view text, Handler& handler) {
  return PlainScanner<Handler>(text, handler).run();
}

}  // namespace velmarix::base::json::detail
