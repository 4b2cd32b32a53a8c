#include "base/json_plain_scan.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace velmarix::base::json::detail {
namespace {

using namespace std::string_literals;

// Writes down every event, so that two readers of one text can be compared.
struct Recorder {
  std::vector<std::string> events;
  std::string refuse;  // an event to refuse, for the Stopped case

  bool note(std::string e) {
    events.push_back(std::move(e));
    return events.back() != refuse;
  }
  bool null() { return note("null"); }
  bool boolean(bool b) { return note(b ? "true" : "false"); }
  bool number_integer(std::int64_t n) { return note("int " + std::to_string(n)); }
  bool number_unsigned(std::uint64_t n) { return note("uint " + std::to_string(n)); }
  bool number_float(double, const std::string& raw) { return note("float " + raw); }
  bool string(std::string& s) { return note("string " + s); }
  bool binary(nlohmann::json::binary_t&) { return note("binary"); }
  bool start_object(std::size_t n) { return note("{" + std::to_string(n)); }
  bool key(std::string& k) { return note("key " + k); }
  bool end_object() { return note("}"); }
  bool start_array(std::size_t n) { return note("[" + std::to_string(n)); }
  bool end_array() { return note("]"); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) { return false; }
};

// What nlohmann's parser gives, read the way the strict reader reads.
bool nlohmann_reads(const std::string& text, std::vector<std::string>& events) {
  Recorder r;
  const bool ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &r,
                                            nlohmann::json::input_format_t::json, true, false);
  events = std::move(r.events);
  // The strict reader refuses text after a NUL, which nlohmann stops at.
  return ok && text.find('\0') == std::string::npos;
}

// The scan's promise: it accepts a text only when nlohmann's parser accepts
// it, and then with the very same events.
void expect_agrees(const std::string& text, PlainScan want) {
  Recorder plain;
  const PlainScan got = scan_plain_json(text, plain);
  EXPECT_EQ(got, want) << text;
  if (got != PlainScan::Done) return;
  std::vector<std::string> events;
  ASSERT_TRUE(nlohmann_reads(text, events)) << text;
  EXPECT_EQ(plain.events, events) << text;
}

TEST(PlainScan, plain_texts_give_the_events_of_nlohmanns_parser) {
  const std::string texts[] = {
      R"({"a":1,"b":[true,false,null],"c":{"d":"e"},"f":[],"g":{}})",
      " \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : { } , \"c\" : [ ] } \n",
      R"([0,-0,18446744073709551615,-9223372036854775808,9223372036854775808,-1])",
      R"(["\"\\\/\b\f\n\r\t","plain","", "é€😀", "DEL )"
      "\x7f"
      R"("])",
      R"("a lone string")",
      "7",
      "null",
      R"([[[[]]],{"k":[{"k":{}}]}])",
      R"({"a":1,"a":2})",  // duplicates are the reader's concern, not the parser's
  };
  for (const auto& t : texts) expect_agrees(t, PlainScan::Done);
}

TEST(PlainScan, anything_beyond_the_plain_form_or_malformed_is_left_to_nlohmann) {
  const std::string texts[] = {
      // valid JSON, not plain
      "1.5",
      "1e3",
      "1E3",
      "-0.0",
      "18446744073709551616",
      "-9223372036854775809",
      R"("\u0041")",
      R"(["\ud83d\ude00"])",
      // malformed
      "",
      " ",
      "{",
      "[",
      "[1,]",
      R"({"a":1,})",
      R"({"a" 1})",
      R"({1:2})",
      "[1 2]",
      "01",
      "-",
      "-a",
      "+1",
      "tru",
      "truex",
      "nul",
      "[true false]",
      R"("open)",
      R"("\x")",
      R"("\)",
      "\"a\x01\"",
      "\"a\nb\"",
      "\xef\xbb\xbf{}",
      "{}\0"s,
      "{}\0{}"s,
      "{} x",
      "{}}",
      "]",
      R"({"a":1]})",
      R"([1}])",
      "'a'",
      "NaN",
  };
  for (const auto& t : texts) expect_agrees(t, PlainScan::NotPlain);
}

TEST(PlainScan, bytes_inside_a_string_are_taken_exactly_when_nlohmann_takes_them) {
  // Every lead byte with every second byte, then continuation bytes, and the
  // third byte of three- and four-byte sequences swept as well.
  std::vector<std::string> bodies;
  for (int b0 = 0; b0 < 256; ++b0) {
    for (int b1 = 0; b1 < 256; ++b1) bodies.push_back({char(b0), char(b1), '\x80', '\x80'});
  }
  for (char lead : {'\xe0', '\xed', '\xef', '\xf0', '\xf4'}) {
    for (int b2 = 0; b2 < 256; ++b2) bodies.push_back({lead, '\x90', char(b2), '\x80'});
    for (int b3 = 0; b3 < 256; ++b3) bodies.push_back({lead, '\x90', '\x80', char(b3)});
  }
  for (const auto& body : bodies) {
    const std::string text = "\"" + body + "\"";
    std::vector<std::string> events;
    const bool nlohmann_ok = nlohmann_reads(text, events);
    Recorder plain;
    const PlainScan got = scan_plain_json(text, plain);
    // \u never appears here, so the two must agree on every text.
    ASSERT_EQ(got == PlainScan::Done, nlohmann_ok) << testing::PrintToString(text);
    if (nlohmann_ok) {
      ASSERT_EQ(plain.events, events);
    }
  }
}

TEST(PlainScan, a_refused_event_stops_the_scan) {
  Recorder r;
  r.refuse = "key b";
  EXPECT_EQ(scan_plain_json(R"({"a":1,"b":2,"c":3})", r), PlainScan::Stopped);
  EXPECT_EQ(r.events, (std::vector<std::string>{"{18446744073709551615", "key a", "uint 1", "key b"}));
}

}  // namespace
}  // namespace velmarix::base::json::detail
