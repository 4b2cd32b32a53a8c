/*
 * Tests json::read and json::write from the outside, through small record and enum types. Each
 * record lists its fields with json::field and an optional rule: defaulted, omit_if_empty or
 * required. The fault helper turns a failed read into its message text. The read tests then pin
 * each message word for word, including the line and column where reading stopped. The write tests
 * check the compact, indented and byte-sorted forms, escaping, UTF-8 repair, and that a written
 * text reads back and writes again unchanged.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_value.hpp"
#include "base/unicode.hpp"

namespace velmarix::base {
namespace {

enum class Mode { File, Exec };
// Names are matched exactly, so "EXEC" is refused. A two-name enum lists its names as "`file` or
// `exec`".
constexpr auto json_enum(Mode) { return json::enumeration<Mode>("Mode", {{Mode::File, "file"}, {Mode::Exec, "exec"}}); }

enum class Colour { Red, Green, Blue };
constexpr auto json_enum(Colour) {
  // With three names, the message switches to "one of" followed by the list.
  return json::enumeration<Colour>("Colour", {{Colour::Red, "red"}, {Colour::Green, "green"}, {Colour::Blue, "blue"}});
}

// chunk is 32 bits and offset is 64 bits, so 4294967296 fails only for chunk, with "expected u32".
struct Piece {
  std::uint32_t chunk = 0;
  std::uint64_t offset = 0;

  static constexpr auto json_record() {
    return json::record("Piece", json::field("chunk", &Piece::chunk), json::field("offset", &Piece::offset));
  }
};

// Only mode is defaulted, so a missing mode reads as Mode::File. A missing path, size or parts is
// a "missing field" fault.
struct Entry {
  std::string path;
  std::uint64_t size = 0;
  Mode mode = Mode::File;
  std::vector<Piece> parts;

  static constexpr auto json_record() {
    return json::record("Entry", json::field("path", &Entry::path), json::field("size", &Entry::size),
                        json::field("mode", &Entry::mode, json::defaulted), json::field("parts", &Entry::parts));
  }
};

// Both fields are defaulted, so {} reads as two false flags.
struct Flags {
  bool ads = false;
  bool analytics = false;

  static constexpr auto json_record() {
    return json::record("Flags", json::field("ads", &Flags::ads, json::defaulted),
                        json::field("analytics", &Flags::analytics, json::defaulted));
  }
};

// Declaration order sets both the write order and which missing key is named first. name has no
// rule: when absent it reads as none, and it is written as null. role is left out while empty.
// files and cwd may be absent but not null.
struct Doc {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> role;
  Flags flags;
  std::vector<Entry> files;
  std::string cwd = ".";

  static constexpr auto json_record() {
    return json::record("Doc", json::field("id", &Doc::id), json::field("name", &Doc::name),
                        json::field("role", &Doc::role, json::omit_if_empty), json::field("flags", &Doc::flags),
                        json::field("files", &Doc::files, json::defaulted),
                        json::field("cwd", &Doc::cwd, json::defaulted));
  }
};

// account has no default although it is optional. The key must appear, but its value may be null.
// params holds any JSON and is left out while it is null.
struct Loose {
  std::map<std::string, std::uint64_t> counts;
  nlohmann::json params;
  std::optional<std::string> account;
  std::int64_t delta = 0;

  static constexpr auto json_record() {
    return json::record("Loose", json::field("counts", &Loose::counts, json::defaulted),
                        json::field("params", &Loose::params, json::omit_if_empty),
                        json::field("account", &Loose::account, json::required),
                        json::field("delta", &Loose::delta, json::defaulted));
  }
};

// Success maps to "(read)", so the case table can list an accepted text next to the faults.
template <class T>
std::string fault(std::string_view text) {
  auto r = json::read<T>(text);
  if (r) return "(read)";
  return r.error().text();
}

TEST(JsonRead, faults_name_the_problem_and_where_reading_stopped) {
  struct Case {
    std::string text;
    const char* fault;
  };
  // The column is where reading stopped. A missing field is reported at the end of its object: in
  // {"id":"a"} that is column 10. A duplicate is reported at the end of its second key, which is
  // column 14.
  const Case cases[] = {
      // Required keys: the first missing one in declaration order is named.
      {R"({})", "missing field `id` at line 1 column 2"},
      {R"({"name":null})", "missing field `id` at line 1 column 13"},
      {R"({"id":"a"})", "missing field `flags` at line 1 column 10"},
      {"{\"id\":\"a\",\n\"flags\":{},\"files\":[{\"path\":\"p\",\"parts\":[]}]}",
       "missing field `size` at line 2 column 43"},
      {R"({"ID":"a","flags":{}})", "missing field `id` at line 1 column 21"},
      // A declared key twice; an undeclared key may repeat.
      {R"({"id":"a","id":"b","flags":{}})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"a","flags":{"ads":true,"ads":false}})", "duplicate field `ads` at line 1 column 35"},
      // Null only where a field may hold no value.
      {R"({"id":null,"flags":{}})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":"a","flags":null})", "invalid type: null, expected struct Flags at line 1 column 22"},
      {R"({"id":"a","flags":{},"files":null})", "invalid type: null, expected a sequence at line 1 column 33"},
      {R"({"id":"a","flags":{},"cwd":null})", "invalid type: null, expected a string at line 1 column 31"},
      // Texts only as strings, booleans only as booleans.
      {R"({"id":5,"flags":{}})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":"a","flags":{"ads":1}})", "invalid type: integer `1`, expected a boolean at line 1 column 26"},
      {R"({"id":"a","flags":[]})", "invalid type: sequence, expected struct Flags at line 1 column 19"},
      {R"({"id":"a","flags":{},"files":true})",
       "invalid type: boolean `true`, expected a sequence at line 1 column 33"},
      {R"(["a"])", "invalid type: sequence, expected struct Doc at line 1 column 1"},
      // Enums: exact, case-sensitive.
      {R"({"id":"a","flags":{},"files":[{"path":"p","size":1,"mode":"EXEC","parts":[]}]})",
       "unknown variant `EXEC`, expected `file` or `exec` at line 1 column 64"},
      // Integers: plain, in range, not negative.
      {R"({"id":"a","flags":{},"files":[{"path":"p","size":-1,"parts":[]}]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 51"},
      {R"({"id":"a","flags":{},"files":[{"path":"p","size":1.0,"parts":[]}]})",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 52"},
      {R"({"id":"a","flags":{},"files":[{"path":"p","size":1e3,"parts":[]}]})",
       "invalid type: floating point `1e3`, expected u64 at line 1 column 52"},
      {R"({"id":"a","flags":{},"files":[{"path":"p","size":"5","parts":[]}]})",
       "invalid type: string \"5\", expected u64 at line 1 column 52"},
      {R"({"id":"a","flags":{},"files":[{"path":"p","size":18446744073709551616,"parts":[]}]})",
       "invalid type: floating point `18446744073709551616`, expected u64 at line 1 column 69"},
      {R"({"id":"a","flags":{},"files":[{"path":"p","size":1,"parts":[{"chunk":4294967296,"offset":0}]}]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 79"},
      // Syntax.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {R"({"id":"a","flags":{}} x)", "trailing characters at line 1 column 23"},
      {std::string(R"({"id":"a","flags":{}})") + '\0' + "x", "trailing characters at line 1 column 22"},
      {std::string(R"({"id":"a","flags":{}} )") + '\0', "trailing characters at line 1 column 23"},
      {R"({"id":"a","flags":{}})", "(read)"},
      {R"({"id":"a","flags":{})", "EOF while parsing an object at line 1 column 20"},
      {R"({"id":"a","flags":)", "EOF while parsing a value at line 1 column 18"},
      {R"({"id":"a)", "EOF while parsing a string at line 1 column 8"},
      {R"({"id":"a" "flags":{}})", "expected `,` or `}` at line 1 column 17"},
      {R"({"id" "a"})", "expected `:` at line 1 column 9"},
      {R"({id:"a"})", "key must be a string at line 1 column 2"},
      {R"({"id":"a","flags":{},"files":[-]})", "invalid number at line 1 column 32"},
      {"{\"id\":\"a\xff\",\"flags\":{}}", "invalid unicode code point at line 1 column 9"},
      {"{\"id\":\"a\tb\",\"flags\":{}}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {R"({"id":"\ud800","flags":{}})", "invalid unicode code point at line 1 column 14"},
      {R"({"id":"a","flags":{},/*c*/})", "key must be a string at line 1 column 22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The cases have no names, so the trace shows the text of the failing case.
    EXPECT_EQ(fault<Doc>(c.text), c.fault);
  }
}

TEST(JsonRead, absent_keys_take_defaults_and_optionals_read_as_none) {
  // White space around the value is accepted.
  auto doc = json::read<Doc>(R"( {"id":"a","flags":{}} )");
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->id, "a");
  EXPECT_FALSE(doc->name);
  EXPECT_FALSE(doc->role);
  EXPECT_FALSE(doc->flags.ads);
  EXPECT_TRUE(doc->files.empty());
  EXPECT_EQ(doc->cwd, ".");

  // role may be null here and still read as none, even though role is omit_if_empty. ads is absent
  // and defaulted, so it stays false.
  auto named = json::read<Doc>(R"({"id":"a","name":"N","role":null,"flags":{"analytics":true}})");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, "N");
  EXPECT_FALSE(named->role);
  EXPECT_TRUE(named->flags.analytics);
}

TEST(JsonRead, undeclared_keys_are_skipped_at_every_level) {
  // x appears twice but is undeclared, so the repeat is allowed. size and chunk sit at the largest
  // u64 and u32 values, which shows both limits are inclusive.
  auto doc = json::read<Doc>(R"({"x":{"id":1,"deep":[[{"a":null}]]},"id":"a","x":2,"flags":{"other":[1,2]},
      "files":[{"path":"p","size":18446744073709551615,"extra":{"size":"no"},"parts":[{"chunk":4294967295,"offset":7,"z":0}]}]})");
  ASSERT_TRUE(doc) << doc.error().text();
  ASSERT_EQ(doc->files.size(), 1u);
  EXPECT_EQ(doc->files[0].size, 18446744073709551615ull);
  EXPECT_EQ(doc->files[0].mode, Mode::File);
  ASSERT_EQ(doc->files[0].parts.size(), 1u);
  EXPECT_EQ(doc->files[0].parts[0].chunk, 4294967295u);
  EXPECT_EQ(doc->files[0].parts[0].offset, 7u);
}

TEST(JsonRead, skipped_values_must_still_be_well_formed) {
  // A skipped value is still checked. The fault is at the ] that follows the comma, column 9.
  EXPECT_EQ(fault<Doc>(R"({"x":[1,],"id":"a","flags":{}})"), "expected value at line 1 column 9");
}

TEST(JsonRead, enum_with_more_than_two_values_lists_them) {
  EXPECT_EQ(fault<Colour>(R"("Red")"),
            "unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 5");
  // A value of the wrong JSON type names the enum, not its variants.
  EXPECT_EQ(fault<Colour>("3"), "invalid type: integer `3`, expected enum Colour at line 1 column 1");
  EXPECT_EQ(json::read<Colour>(R"("blue")").value(), Colour::Blue);
}

TEST(JsonRead, nesting_deeper_than_128_levels_is_refused) {
  // 128 nested levels are accepted and 129 are refused.
  std::string ok = std::string(128, '[') + std::string(128, ']');
  std::string deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_TRUE(json::read<nlohmann::json>(ok));
  EXPECT_EQ(fault<nlohmann::json>(deep), "recursion limit exceeded at line 1 column 129");
  // Deep values under an undeclared key count as well.
  EXPECT_EQ(fault<Doc>("{\"x\":" + deep + "}"), "recursion limit exceeded at line 1 column 133");
}

TEST(JsonRead, maps_untyped_values_and_required_optionals) {
  // counts repeats the key b, and the later value 3 wins. params takes mixed types, including a
  // float.
  auto loose = json::read<Loose>(
      R"({"counts":{"b":2,"a":1,"b":3},"params":{"k":[1,"x",null,-2,0.5]},"account":null,"delta":-7})");
  ASSERT_TRUE(loose) << loose.error().text();
  EXPECT_EQ(loose->counts, (std::map<std::string, std::uint64_t>{{"a", 1}, {"b", 3}}));
  EXPECT_EQ(loose->params, nlohmann::json::parse(R"({"k":[1,"x",null,-2,0.5]})"));
  EXPECT_FALSE(loose->account);
  EXPECT_EQ(loose->delta, -7);

  // account is missing even though it is optional, because required makes the key itself
  // mandatory.
  EXPECT_EQ(fault<Loose>("{}"), "missing field `account` at line 1 column 2");
  EXPECT_EQ(fault<Loose>(R"({"account":null,"counts":{"a":-1}})"),
            "invalid value: integer `-1`, expected u64 at line 1 column 32");
  // An integer one past the i64 maximum is an invalid value, not an invalid type.
  EXPECT_EQ(fault<Loose>(R"({"account":null,"delta":9223372036854775808})"),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 43");
}

TEST(JsonWrite, compact_in_declaration_order_with_every_key) {
  Doc doc;
  doc.id = "a";
  doc.files.push_back({"dir/f\xc3\xa9.exe", 5, Mode::Exec, {{0, 0}, {3, 9}}});
  EXPECT_EQ(json::write(doc),
            R"({"id":"a","name":null,"flags":{"ads":false,"analytics":false},)"
            R"("files":[{"path":"dir/f)"
            "\xc3\xa9"
            R"(.exe","size":5,"mode":"exec","parts":[{"chunk":0,"offset":0},{"chunk":3,"offset":9}]}],"cwd":"."})");
  doc.role = "owner";
  auto text = json::write(doc);
  // Once role is set, it is written between name and flags, in declaration order.
  EXPECT_NE(text.find(R"("name":null,"role":"owner","flags")"), std::string::npos);
  auto back = json::read<Doc>(text);
  ASSERT_TRUE(back);
  // Reading the output and writing it again gives the same bytes.
  EXPECT_EQ(json::write(*back), text);
}

TEST(JsonWrite, escapes_only_quote_backslash_and_control_characters) {
  const std::string raw = std::string("q\" b\\ /\x7f\b\t\n\f\r\x01\x1f \xe2\x82\xac ") + '\0';
  EXPECT_EQ(json::write(raw), "\"q\\\" b\\\\ /\x7f\\b\\t\\n\\f\\r\\u0001\\u001f \xe2\x82\xac \\u0000\"");
  // The round trip returns the raw bytes, NUL included.
  EXPECT_EQ(json::read<std::string>(json::write(raw)).value(), raw);
}

TEST(JsonWrite, bytes_that_are_not_utf8_become_replacement_characters) {
  // Each byte of the 0xED 0xA0 0x80 sequence becomes its own replacement character, and 0xFF
  // becomes one.
  const std::string text =
      json::write(std::string("a\xff"
                              "b\xed\xa0\x80"));
  EXPECT_EQ(text,
            "\"a\xef\xbf\xbd"
            "b\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"");
  EXPECT_TRUE(json::read<std::string>(text));
}

TEST(JsonWrite, repairs_bad_utf8_as_the_shared_helper_does) {
  // A truncated sequence is one replacement character, not one per byte.
  for (const std::string bad : {"c\xe2\x82"
                                "d",
                                "\xf0\x9f\x98", "\xc3", "x\x80\x80y", "\xf4\x90\x80\x80"}) {
    EXPECT_EQ(json::write(bad), json::write(to_valid_utf8(bad))) << bad;
    EXPECT_EQ(json::read<std::string>(json::write(bad)).value(), to_valid_utf8(bad)) << bad;
  }
  // c, E2 82, d gives one U+FFFD between c and d, not two.
  EXPECT_EQ(json::write(std::string("c\xe2\x82"
                                    "d")),
            "\"c\xef\xbf\xbd"
            "d\"");
}

TEST(JsonWrite, omit_if_empty_leaves_out_empty_values) {
  Loose loose;
  // The default params is null and is left out. The empty counts map is still written as {}, since
  // it is defaulted rather than omit_if_empty.
  EXPECT_EQ(json::write(loose), R"({"counts":{},"account":null,"delta":0})");
  loose.params = nlohmann::json::object({{"z", 1}, {"a", "x"}});
  // Keys inside params come out a before z, in the order nlohmann's object keeps them.
  EXPECT_EQ(json::write(loose), R"({"counts":{},"params":{"a":"x","z":1},"account":null,"delta":0})");
}

TEST(JsonWrite, indented_form_uses_two_spaces) {
  struct Registry {
    std::vector<Piece> installs;
    std::vector<Piece> none;
    static constexpr auto json_record() {
      return json::record("Registry", json::field("installs", &Registry::installs),
                          json::field("none", &Registry::none));
    }
  };
  Registry r{{{1, 2}}, {}};
  // An empty array stays on one line as []. A non-empty one breaks each element onto its own line,
  // two spaces deeper.
  EXPECT_EQ(json::write_indented(r),
            "{\n"
            "  \"installs\": [\n"
            "    {\n"
            "      \"chunk\": 1,\n"
            "      \"offset\": 2\n"
            "    }\n"
            "  ],\n"
            "  \"none\": []\n"
            "}");
}

TEST(JsonWrite, sorted_writer_orders_keys_by_bytes) {
  nlohmann::json body = {
      {"b", 1}, {"B", true}, {"\xc3\xa9", nullptr}, {"a", {{"y", 1.5}, {"x", "t\"\n"}}}, {"_", {1, -2}}};
  // Keys are ordered by byte value: B (0x42), _ (0x5F), a, b, then é (0xC3). The nested object is
  // sorted too.
  EXPECT_EQ(json::write_sorted(body),
            "{\"B\":true,\"_\":[1,-2],\"a\":{\"x\":\"t\\\"\\n\",\"y\":1.5},\"b\":1,\"\xc3\xa9\":null}");
  // An empty object is written as {}.
  EXPECT_EQ(json::write_sorted(nlohmann::json::object()), "{}");
}

}  // namespace
}  // namespace velmarix::base
